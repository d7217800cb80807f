#!/bin/sh
# Seeds for the preference fuzz target: a stored size, then the item: a
# record of this version, one of version 0x16, a reset-marked one, a 1024-byte
# item and an empty one.
set -e
dir=$1
python3 - "$dir" <<'PY'
import sys, struct
d = sys.argv[1]
def rec(version, mark=0, size=528):
    b = bytearray(size)
    b[0:2] = struct.pack('<H', version)
    if size >= 0x78:
        b[0x74:0x78] = struct.pack('<I', mark)
    return struct.pack('<H', size) + bytes(b)
open(d + '/current', 'wb').write(rec(0x17))
open(d + '/old', 'wb').write(rec(0x16))
open(d + '/reset', 'wb').write(rec(0x17, 1))
open(d + '/long', 'wb').write(rec(0x17, 0, 1024))
open(d + '/empty', 'wb').write(struct.pack('<H', 0))
PY
