#!/bin/sh
# Seeds for the AVCHD database readers: the fresh INDEX.BDM, MOVIEOBJ.BDM
# and THUMB.TID of the golden writer, each behind its selector byte, and a
# MOVIEOBJ.BDM and a THUMB.TID with entries.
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
PY
rm -rf "$tmp"
