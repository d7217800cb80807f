#!/bin/sh
# Seeds for the simple class's fuzz target: steps of a kind byte (even: a
# vendor request, odd: a bulk command), then for a vendor request its SETUP
# packet, and the host's transfers (a receive: a status byte, a 16-bit
# length, the bytes; a send: one status byte).
set -e
python3 - "$1" <<'PY'
import struct, sys, os
d = sys.argv[1]
def recv(b):
    return bytes([0]) + struct.pack("<H", len(b)) + b
def setup(t, req, value, index, length):
    return bytes([0, t, req]) + struct.pack("<HHH", value, index, length)
def cmd(code, length, sig=0x67023a45, chk=0x98fdc5ba):
    return bytes([1]) + recv(struct.pack("<IIII", sig, code, length, chk))
def seed(name, *steps):
    open(os.path.join(d, name), "wb").write(b"".join(steps))
data = bytes(range(256)) * 4
seed("vendor_out_in", setup(0x40, 1, 0, 0, 100) + recv(data[:100]) + b"\x00",
     setup(0xc0, 2, 0, 0, 100) + b"\x00")
seed("vendor_in_long", setup(0xc0, 2, 0, 0, 300) + b"\x00", setup(0xc0, 2, 0, 0, 0))
seed("vendor_out_long", setup(0x41, 3, 0, 0, 300), setup(0x40, 3, 0, 0, 0) + b"\x00")
seed("write_read", cmd(0x123, 1000) + recv(data[:1000]) + b"\x00",
     cmd(0xabc, 1000) + b"\x00\x00")
seed("read_first", cmd(0xabc, 16), cmd(0x123, 16385), cmd(0x123, 0) + b"\x00")
seed("bad_command", bytes([1]) + recv(b"\x45\x3a\x02\x67" + bytes(11)), cmd(0x123, 20, sig=0) + recv(bytes(20)) + b"\x00")
PY
