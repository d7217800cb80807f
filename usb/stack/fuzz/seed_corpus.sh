#!/bin/sh
# Seeds for the SETUP fuzz target: an options byte (bit 0 the OS
# descriptors, bit 1 a vendor slot, bit 2 a class slot, bits 3-4 the bus
# state), then SETUP packets of eight bytes.
set -e
python3 - "$1" <<'PY'
import struct, sys, os
d = sys.argv[1]
def s(t, r, v, i, n):
    return struct.pack("<BBHHH", t, r, v, i, n)
def seed(name, opts, *reqs):
    open(os.path.join(d, name), "wb").write(bytes([opts]) + b"".join(reqs))
seed("enumeration", 0x08, s(0x80, 6, 0x100, 0, 64), s(0x80, 6, 0x200, 0, 9), s(0x80, 6, 0x200, 0, 255),
     s(0x80, 6, 0x300, 0, 255), s(0x80, 6, 0x600, 0, 10), s(0x80, 6, 0x700, 0, 255), s(0x80, 8, 0, 0, 1))
seed("status_features", 0x08, s(0x80, 0, 0, 0, 2), s(0x81, 0, 0, 0, 2), s(0x82, 0, 0, 0x81, 2),
     s(0x00, 3, 1, 0, 0), s(0x02, 3, 0, 0x81, 0), s(0x02, 1, 0, 0x81, 0), s(0x81, 10, 0, 0, 1))
seed("ms_os", 0x0b, s(0x80, 6, 0x3ee, 0, 18), s(0xc0, 0x20, 0, 4, 40), s(0xc1, 0x20, 0, 5, 10))
seed("malformed", 0x0e, s(0x00, 9, 1, 0, 5), s(0x01, 9, 1, 0, 0), s(0x80, 1, 0, 0, 4), s(0x21, 1, 0, 0, 8),
     s(0x40, 1, 0, 0, 300), s(0x00, 6, 0x100, 0, 18))
PY
