#!/bin/sh
# Seeds for the bit-stream command fuzz target: rounds of a pending file
# request (kind, mode, file id, length) and the host's transfers (a status
# byte, a 16-bit length, the bytes; a send takes one status byte).
set -e
python3 - "$1" <<'PY'
import struct, sys, os
d = sys.argv[1]
def cmd(code):
    return struct.pack("<II", 0x55434d44, code) + bytes(24)
def recv(b):
    return bytes([0]) + struct.pack("<H", len(b)) + b
def rnd(req, length, *transfers, mode=1, fid=3):
    return bytes([req, mode, fid]) + struct.pack("<H", length) + b"".join(transfers)
def seed(name, *rounds):
    open(os.path.join(d, name), "wb").write(b"".join(rounds))
ack = bytes(32)
seed("open", rnd(1, 0, recv(cmd(0x1000f)), b"\x00", b"\x00", recv(ack), recv(struct.pack("<I", 7)), recv(ack)))
seed("read", rnd(3, 20000, recv(cmd(0x1000f)), b"\x00", recv(bytes(16384)), recv(bytes(3616))))
seed("write", rnd(2, 100, recv(cmd(0x1000f)), b"\x00", b"\x00"))
seed("size", rnd(5, 0, recv(cmd(0x1000f)), b"\x00", recv(struct.pack("<II", 1234, 0))))
seed("params_then_poll", rnd(4, 0, recv(cmd(0x1000)), b"\x00"), rnd(4, 0, recv(cmd(0x1000f)), b"\x00"))
seed("f000", rnd(6, 0, recv(cmd(0xf000)), b"\x00"), rnd(7, 10, recv(cmd(0x1000f)), b"\x00", recv(bytes(10))))
PY
