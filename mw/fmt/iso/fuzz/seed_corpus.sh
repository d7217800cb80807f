#!/bin/sh
# Seeds of the ISO demuxer fuzz target, each behind its 11-byte user-data
# info slot (a spare byte, M, N, the video's sample delta and time scale,
# big-endian): movies ffmpeg writes with libx264 and AAC in MP4 and MOV,
# and our own recordings with their maker box (the slot then unused).
set -e
out=$1
here=$(dirname "$0")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
be32() {
  printf "\\$(printf %03o $(($1 >> 24 & 255)))\\$(printf %03o $(($1 >> 16 & 255)))"
  printf "\\$(printf %03o $(($1 >> 8 & 255)))\\$(printf %03o $(($1 & 255)))"
}
put() {  # name, M, N, delta, scale, file
  { printf '\000'; printf "\\$(printf %03o "$2")\\$(printf %03o "$3")"; be32 "$4"; be32 "$5"; cat "$6"; } \
    > "$out/$1"
}
for own in "$here"/own_*; do
  [ -f "$own" ] && put "$(basename "$own")" 0 0 0 0 "$own"
done
movie() {  # name, M, N, rate, ffmpeg arguments
  name=$1 m=$2 n=$3 rate=$4
  shift 4
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=640x480:rate=$rate -f lavfi -i sine=d=1 \
    -frames:v 30 -pix_fmt yuv420p -c:v libx264 -preset ultrafast -qp 45 \
    -x264-params keyint=$n:min-keyint=$n:scenecut=0:bframes=$((m - 1)):b-adapt=0:b-pyramid=none:open-gop=1 \
    -c:a aac -b:a 32k "$@" "$tmp/$name"
  tb=$(ffprobe -v error -select_streams v:0 -show_entries stream=time_base -of csv=p=0 "$tmp/$name")
  fr=$(ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate -of csv=p=0 "$tmp/$name")
  scale=${tb#*/}
  put "$name" "$m" "$n" $((scale * ${fr#*/} / ${fr%/*})) "$scale" "$tmp/$name"
}
movie m3n12.mp4 3 12 30000/1001
movie m1n6.mov 1 6 25
movie m2n8.mp4 2 8 30000/1001 -an -movflags +faststart
