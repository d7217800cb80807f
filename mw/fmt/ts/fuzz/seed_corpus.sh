#!/bin/sh
# Seeds of the transport-stream fuzz target, each behind the byte that picks
# its reader (0 the probe, 1 the clip information parser and time search,
# 2 the PES header): the start of one of our clips and its clip information,
# and M2TS files ffmpeg writes with our PIDs.
set -e
out=$1
here=$(dirname "$0")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
put() {  # reader byte, name, file
  { printf "\\$(printf %03o "$1")"; cat "$3"; } > "$out/$2"
}
put 0 own.m2ts "$here/own_clip.m2ts"
put 3 own_walk.m2ts "$here/own_clip.m2ts"
put 8 own_walk_aac.m2ts "$here/own_clip.m2ts"
put 83 own_back.m2ts "$here/own_clip.m2ts"
put 1 own.cpi "$here/own_clip.cpi"
m2ts() {  # name, ffmpeg coding arguments
  name=$1
  shift
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=30000/1001 -f lavfi -i sine=d=0.3 \
    -frames:v 6 -c:v libx264 "$@" -streamid 0:0x1011 -streamid 1:0x1100 -mpegts_pmt_start_pid 0x100 \
    -mpegts_m2ts_mode 1 -f mpegts "$tmp/$name"
  head -c 24576 "$tmp/$name" > "$tmp/$name.cut"
  put 0 "$name" "$tmp/$name.cut"
}
m2ts ac3.m2ts -c:a ac3
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=30000/1001 -f lavfi -i sine=d=0.3 \
  -frames:v 6 -c:v libx264 -x264-params aud=1 -c:a aac -streamid 0:0x1011 -streamid 1:0x1100 \
  -mpegts_pmt_start_pid 0x100 -f mpegts "$tmp/aac.ts"
put 4 walk.ts "$tmp/aac.ts"
put 64 walk_keys.ts "$tmp/aac.ts"
m2ts lpcm.m2ts -flags +ildct+ilme -c:a pcm_bluray
# A PES header from the start of a video packet of our clip.
dd if="$here/own_clip.m2ts" bs=1 skip=$((192 * 12 + 4 + 4)) count=40 status=none > "$tmp/pes"
put 2 pes "$tmp/pes"
