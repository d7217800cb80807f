#!/bin/sh
# Seeds for the tuning-tool command fuzz target: the service choice, then
# rounds of host transfers (a command block: status byte 0xc0 and its four
# sizes, signature-less words id, arg, word 3; data phases: a status byte,
# a 16-bit length, the bytes) with the services' and sends' answers between.
set -e
python3 - "$1" <<'PY'
import struct, sys, os
d = sys.argv[1]
def cmd(group, index, count, sizes=(0, 0, 0, 0), arg=0):
    return bytes([0xc0]) + struct.pack("<4H", *sizes) + struct.pack("<III", index | group << 8 | count << 16, arg, 0)
def data(b):
    return bytes([0x80]) + struct.pack("<H", len(b)) + b
def seed(name, *parts):
    open(os.path.join(d, name), "wb").write(bytes([0]) + b"".join(parts))
sent = b"\x00"
seed("colour_matrix", cmd(3, 9, 1, (18, 0, 0, 0)), sent, data(bytes(range(18))), b"\x00", sent,
     cmd(3, 8, 1, (18, 0, 0, 0)), sent, b"\x00" + bytes(18), sent, sent)
seed("gamma", cmd(3, 11, 1, (1540, 0, 0, 0), 1), sent, data(bytes(1540)), b"\x00", sent)
seed("raw", cmd(0, 1, 1, (5000, 0, 0, 0)), sent, data(bytes(5000)), sent, cmd(0, 3, 1, (300, 0, 0, 0)), sent,
     b"\x00" + struct.pack("<IHHH", 100, 64, 32, 8), sent, sent)
seed("preview", cmd(0, 4, 2, (100, 200, 0, 0)), sent, b"\x00" + struct.pack("<IIH", 10, 5000, 64), sent, sent, sent)
seed("vignette", cmd(3, 7, 2, (1, 24, 0, 0)), sent, data(bytes(24)), b"\x00\x01" + bytes(8), data(bytes(8192)),
     b"\x00", sent)
seed("status", cmd(4, 0, 0), sent, cmd(3, 32, 1, (9, 0, 0, 0)), sent, cmd(3, 8, 2, (18, 0, 0, 0)), sent,
     cmd(3, 8, 1, (17, 0, 0, 0)), sent)
seed("version", bytes([0xc0]) + struct.pack("<4H", 0, 0, 0, 0) + struct.pack("<III", 0x53, 0, 0), sent, sent, sent)
seed("lens", cmd(2, 16, 1, (4, 0, 0, 0)), sent, data(struct.pack("<I", 200)),
     b"\x00" + bytes(4) + struct.pack("<HH", 300, 100) + bytes(2), b"\x00", sent)
PY
