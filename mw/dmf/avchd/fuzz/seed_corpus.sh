#!/bin/sh
# Seeds for the AVCHD database readers: the fresh INDEX.BDM, MOVIEOBJ.BDM
# and THUMB.TID of the golden writer, each behind its selector byte, and a
# MOVIEOBJ.BDM, a THUMB.TID and a playlist file (two play items, a mark,
# the system's extension block with one extension mark and maker data)
# written from the layout tables.
set -e
dir=$1
tmp=$(mktemp -d)
here=$(dirname "$0")
python3 "$here/../../../../tests/mw/avchd/bdmv_golden.py" "$tmp" 20261220120000
{ printf '\000'; cat "$tmp/AVCHD/BDMV/INDEX.BDM"; } > "$dir/index"
{ printf '\001'; cat "$tmp/AVCHD/BDMV/MOVIEOBJ.BDM"; } > "$dir/mobj_empty"
{ printf '\002'; cat "$tmp/AVCHD/AVCHDTN/THUMB.TID"; } > "$dir/tid_empty"
python3 - "$dir" <<'PY'
import struct, sys
d = sys.argv[1]
jump = bytes.fromhex("218100000000000100000000" "000200000000000000000000")
play = bytes.fromhex("228000000000000000000000" "000200000000000000000000")
objs = b"".join(b"\x80\x00" + struct.pack(">H", 2) + c for c in (jump, play, jump))
table = bytes(4) + struct.pack(">H", 3) + objs
open(d + "/mobj_three", "wb").write(b"\x01" + b"MOBJ0100" + bytes(32) + struct.pack(">I", len(table)) + table)
ents = b"".join(struct.pack(">HHIHH", 10 + i, i, 0x01020304, 0xa0, 0xb0) for i in range(3))
body = bytes(4) + struct.pack(">HHH", 3, 3, 16) + bytes(18) + ents
open(d + "/tid_three", "wb").write(b"\x02" + b"TIDX0100" + bytes(32) + struct.pack(">I", len(body)) + body)

def item(clip, cc):
    streams = (bytes([9, 1]) + struct.pack(">H", 0x1011) + bytes(6) + bytes([5, 0x1b, 0x44, 0, 0, 0]) +
               bytes([9, 1]) + struct.pack(">H", 0x1100) + bytes(6) + bytes([5, 0x81, 0x31]) + b"eng")
    body = (b"%05dM2TS" % clip + bytes([0, cc, 0]) + struct.pack(">II", 0, 450000) + bytes(8) + bytes(4) +
            struct.pack(">HH", 14 + len(streams), 0) + bytes([1, 1, 0, 0]) + bytes(8) + streams)
    return struct.pack(">H", len(body)) + body
items = item(0, 1) + item(1, 6)
playlist = struct.pack(">HHH", 0, 2, 0) + items
marks = struct.pack(">H", 1) + bytes([0, 1]) + struct.pack(">HIHI", 1, 45000, 0x1011, 0)
info = struct.pack(">IHH", 280, 0x1122, 0) + bytes(4) + struct.pack(">H", 0xffff) + bytes([30]) + bytes.fromhex("20261220120000") + bytes([0, 3, 0]) + bytes(255) + bytes(4)
extmark = struct.pack(">HH", 0x1122, 0) + bytes(4) + struct.pack(">H", 0xffff) + bytes(56)
ems = struct.pack(">IH", 2 + 66, 1) + extmark
mdata = b"aaaaaaa\0"
mks = struct.pack(">IIxxxBHHII", 20 + len(mdata), 24, 1, 0x1122, 0, 24, len(mdata)) + mdata
head = bytearray(b"PLEX" + bytes(36))
struct.pack_into(">II", head, 8, 40 + len(info), 40 + len(info) + len(ems))
block = bytes(head) + info + ems + mks
ext = struct.pack(">IxxxBHHII", 24, 1, 0x1000, 0x0100, 24, len(block)) + block
pl_at = 58
mk_at = pl_at + 4 + len(playlist)
ex_at = mk_at + 4 + len(marks)
mpls = (b"MPLS0100" + struct.pack(">III", pl_at, mk_at, ex_at) + bytes(20) +
        struct.pack(">IBBH", 14, 0, 1, 0) + bytes(8) + bytes(2) +
        struct.pack(">I", len(playlist)) + playlist + struct.pack(">I", len(marks)) + marks +
        struct.pack(">I", len(ext)) + ext)
open(d + "/mpls_two", "wb").write(b"\x03" + mpls)
PY
rm -rf "$tmp"
