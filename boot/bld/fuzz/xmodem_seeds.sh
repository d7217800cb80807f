#!/bin/sh
# Seeds for the XMODEM fuzz target: a region size (two bytes) and what a
# sender sends: two CRC blocks and EOT, a 1 KB block, checksum blocks after
# the receiver gave up on CRC, and a CAN.
set -e
python3 - "$1" <<'PY'
import os, sys

def crc16(d):
    c = 0
    for b in d:
        c ^= b << 8
        for _ in range(8):
            c = ((c << 1) ^ 0x1021) & 0xffff if c & 0x8000 else (c << 1) & 0xffff
    return c

def block(n, data, crc=True):
    head = (b"\x02" if len(data) == 1024 else b"\x01") + bytes([n & 255, 255 - (n & 255)])
    tail = crc16(data).to_bytes(2, "big") if crc else bytes([sum(data) & 255])
    return head + data + tail

out = sys.argv[1]
seeds = {
    "crc": (4096).to_bytes(2, "little") + block(1, bytes(range(128))) + block(2, b"\x1a" * 128) + b"\x04",
    "onek": (2048).to_bytes(2, "little") + block(1, bytes(1024)) + block(1, bytes(1024)) + b"\x04",
    "sum": (256).to_bytes(2, "little") + block(1, b"x" * 128, False) + block(2, b"y" * 128, False) + b"\x04",
    "over": (128).to_bytes(2, "little") + block(1, b"a" * 128) + block(2, b"b" * 128) + b"\x04",
    "can": (512).to_bytes(2, "little") + b"\x18\x18\x18",
}
for name, data in seeds.items():
    open(os.path.join(out, name), "wb").write(data)
PY
