#!/bin/sh
# Seeds for the mass-storage command fuzz target: a flags byte, a CBW, the
# data-out bytes.
set -e
python3 - "$1" <<'PY'
import struct, sys, os
d = sys.argv[1]
def seed(name, flags, length, din, cdb, data=b""):
    cbw = b"USBC" + struct.pack("<II", 1, length) + bytes([0x80 if din else 0, 0, len(cdb)])
    cbw += bytes(cdb) + bytes(16 - len(cdb))
    open(os.path.join(d, name), "wb").write(bytes([flags]) + cbw + data)
seed("inquiry", 0, 36, True, [0x12, 0, 0, 0, 36, 0])
seed("read_end", 0, 1024, True, [0x28, 0, 0, 0, 0, 0x5e, 0, 0, 2, 0])
seed("write", 0, 512, False, [0x2a, 0, 0, 0, 0, 5, 0, 0, 1, 0], bytes(512))
seed("verify", 0, 1024, False, [0x2f, 2, 0, 0, 0, 0, 0, 0, 2, 0], bytes(1024))
seed("mode_select", 0, 16, False, [0x15, 0x10, 0, 0, 16, 0],
     bytes([0, 0, 0, 0, 1, 10, 0, 3, 0, 0, 0, 0, 0, 1, 0, 0]))
seed("toc_raw", 2, 48, True, [0x43, 2, 0, 0, 0, 0, 0, 0, 48, 0x80])
seed("config", 0x12, 1024, True, [0x46, 0, 0, 0, 0, 0, 0, 4, 0, 0])
seed("mode_sense", 0, 255, True, [0x1a, 0, 0x3f, 0, 255, 0])
PY
