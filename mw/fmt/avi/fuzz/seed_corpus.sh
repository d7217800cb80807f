#!/bin/sh
# Seeds of the AVI demuxer fuzz target, each behind the byte that picks the
# feed (bit 0 a time search first, bit 1 a step back to a key frame, bit 2
# backward, bits 3-5 the speed, bit 7 small rings): our recordings with the
# header inserted at close and written at open, and an AVI ffmpeg made (no
# private data: refused).
set -e
out=$1
here=$(dirname "$0")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
put() {  # selector byte, name, file
  { printf "\\$(printf %03o "$1")"; cat "$3"; } > "$out/$2"
}
for s in 0 3 8 16 6 14 30 128; do
  put $s close_$s.avi "$here/own_close.avi"
  put $s open_$s.avi "$here/own_open.avi"
done
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=30000/1001 -f lavfi -i sine=d=0.5 \
  -frames:v 15 -c:v libx264 -c:a aac "$tmp/theirs.avi"
put 0 theirs.avi "$tmp/theirs.avi"
