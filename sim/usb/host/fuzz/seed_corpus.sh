#!/bin/sh
# Seeds for the host video-class fuzz target: the configuration's length and
# the packet room (two 16-bit words), a configuration, then packets each
# behind its 16-bit length.
set -e
python3 - "$1" <<'PY'
import struct, sys, os
d = sys.argv[1]
def vc():
    hdr = bytes([13, 0x24, 1, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 1, 1])
    it = bytes([18, 0x24, 2, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0])
    body = hdr + it
    body = body[:5] + struct.pack("<H", len(body)) + body[7:]
    return bytes([9, 4, 0, 0, 0, 0x0e, 1, 0, 0]) + body
def vs():
    fmt = bytes([11, 0x24, 6, 1, 1, 1, 0, 0, 0, 0, 0])
    frm = bytes([30, 0x24, 7, 1, 0, 0x80, 2, 0xe0, 1]) + bytes(12) + struct.pack("<I", 333333) + bytes([1]) + struct.pack("<I", 333333)
    inp = bytes([14, 0x24, 1, 1, 0, 0, 0x83, 0, 3, 0, 0, 0, 1, 0])
    body = inp + fmt + frm
    body = body[:4] + struct.pack("<H", len(body)) + body[6:]
    alt1 = bytes([9, 4, 1, 1, 1, 0x0e, 2, 0, 0, 7, 5, 0x83, 5]) + struct.pack("<H", 512) + bytes([1])
    return bytes([9, 4, 1, 0, 0, 0x0e, 2, 0, 0]) + body + alt1
def pkt(fid, eof, payload):
    p = bytes([6, fid | (2 if eof else 0), 1, 2, 3, 4]) + payload
    return struct.pack("<H", len(p)) + p
cfg = vc() + vs()
frames = b""
for i in range(3):
    frames += pkt(i & 1, False, bytes([0xff, 0xd8]) + bytes(504)) + pkt(i & 1, True, bytes(100) + bytes([0xff, 0xd9]))
open(os.path.join(d, "stream"), "wb").write(struct.pack("<HH", len(cfg), 512) + cfg + frames)
open(os.path.join(d, "bad_headers"), "wb").write(struct.pack("<HH", 0, 64) + pkt(0, False, bytes(10)) +
    struct.pack("<H", 3) + bytes([9, 0, 0]) + struct.pack("<H", 2) + bytes([2, 0x40]) + pkt(1, True, bytes(5)))
PY
