#!/bin/sh
# Seeds for the USB download fuzz target: a set of the download address, a
# receive of 100 bytes with their CRC-32, a memory word read and write, a
# get of a memory region and an unknown command.
set -e
dir=$1
python3 - "$dir" <<'PY'
import struct, sys, zlib
d = sys.argv[1]
def cmd(code, *p):
    p = list(p) + [0] * (4 - len(p))
    b = struct.pack('<6I', 0x55434d44, code, *p)
    return bytes([len(b)]) + b
data = bytes(range(100))
s = b'\x01' + cmd(0, 2, 0xc0200000) + cmd(1, zlib.crc32(data)) + bytes([len(data)]) + data
open(d + '/receive', 'wb').write(s)
s = b'\x00' + cmd(0, 8, 1, 0xc0300000) + cmd(0, 8, 2, 0xc0300000, 0x1234) + cmd(2, 0, 1, 0xc0000000, 64) + cmd(3) + cmd(9)
open(d + '/commands', 'wb').write(s)
PY
