#!/bin/sh
# Seeds of the DCF fuzz target: card images made by mkfs.fat and filled by
# mcopy with a DCF tree (movies, a segment, a thumbnail, an empty file, a
# folder of another name), each behind the mode byte 0; and date-sort cache
# files behind the mode byte 1.
set -e
dir=$1
mkdir -p "$dir"
tmp=$(mktemp -d)
export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8
t=$tmp/tree/DCIM
mkdir -p "$t/100MEDIA" "$t/101MEDIA" "$t/102OTHER" "$t/050MEDIA"
for i in 1 2 3; do head -c 700 /dev/zero > "$t/100MEDIA/VEXI000$i.MP4"; done
head -c 300 /dev/zero > "$t/100MEDIA/VE010002.MP4"
head -c 200 /dev/zero > "$t/100MEDIA/VEXI0002_SMALL.MP4"
: > "$t/101MEDIA/VEXI0005.MP4"
head -c 9 /dev/zero > "$t/101MEDIA/VEXI0007.THM"
head -c 900 /dev/zero > "$t/101MEDIA/VEXI0007.MP4"
head -c 90 /dev/zero > "$t/102OTHER/VEXI0008.MP4"
head -c 90 /dev/zero > "$t/050MEDIA/VEXI0009.MP4"
mk() {  # name fat kb opts bytes
  rm -f "$tmp/$1"
  mkfs.fat -C -F "$2" $4 "$tmp/$1" "$3" >/dev/null
  mcopy -s -i "$tmp/$1" "$tmp/tree/DCIM" ::/
  { printf '\000'; head -c "$5" "$tmp/$1"; } > "$dir/$1"
}
mk fat12 12 1024 "" 1048576
mk fat16 16 4096 "-s 1" 262144
printf '\001\001\000\310\100\011\000\310\100' > "$dir/dbx3"
printf '\001\001\000\310\100' > "$dir/dbx1"
printf '\001\001\000\310' > "$dir/dbx_short"
rm -rf "$tmp"
