#!/bin/sh
# Seeds for the resource fuzz target: the build's generated resource files
# (folder $1), each behind the byte that names its kind; corpus folder $2.
set -e
res=$1
out=$2
k=0
for f in fonts strings bitmaps; do
  { printf "\\$(printf %03o $k)"; cat "$res/$f.bin"; } > "$out/$f"
  k=$((k + 1))
done
