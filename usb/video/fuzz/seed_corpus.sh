#!/bin/sh
# Seeds for the video-class request fuzz target: runs of requests, each the
# eight SETUP bytes and, for a SET, its data stage.
set -e
python3 - "$1" <<'PY'
import struct, sys, os
d = sys.argv[1]
def req(t, r, sel, entity, intf, data=b"", length=None):
    n = len(data) if length is None else length
    return struct.pack("<BBBBBBH", t, r, 0, sel, intf, entity, n) + data
def seed(name, *reqs):
    open(os.path.join(d, name), "wb").write(b"".join(reqs))
probe = struct.pack("<HBBI", 0, 1, 2, 333333) + bytes(18)
seed("probe_commit", req(0xa1, 0x87, 1, 0, 1, length=26), req(0x21, 0x01, 1, 0, 1, probe),
     req(0xa1, 0x81, 1, 0, 1, length=26), req(0x21, 0x01, 2, 0, 1, probe))
seed("pu", req(0xa1, 0x81, 2, 5, 0, length=2), req(0x21, 0x01, 8, 5, 0, b"\x09\x00"),
     req(0xa1, 0x83, 8, 5, 0, length=2), req(0xa1, 0x82, 3, 5, 0, length=2))
seed("xu", req(0xa1, 0x85, 1, 0x0a, 0, length=2), req(0xa1, 0x81, 3, 0x0a, 0, length=36),
     req(0x21, 0x01, 2, 0x0a, 0, b"\x01"))
seed("vendor_xu", req(0x21, 0x01, 56, 0xf0, 0, struct.pack("<II", 0x60006000, 0)),
     req(0xa1, 0x81, 56, 0xf0, 0, length=4), req(0xa1, 0x81, 4, 0xf0, 0, length=36))
seed("uac", req(0x21, 0x01, 2, 9, 2, b"\x00\xe0"), req(0xa1, 0x81, 2, 9, 2, length=2),
     req(0x21, 0x01, 1, 9, 2, b"\x01"), req(0x22, 0x01, 1, 0, 0x84, b"\x80\xbb\x00"))
PY
