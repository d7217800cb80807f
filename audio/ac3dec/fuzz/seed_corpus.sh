#!/bin/sh
# Seeds for the AC-3 fuzz target: short streams from ffmpeg's encoders
# (first two bytes: configuration choice).
set -e
dir=$1
tmp=$(mktemp -d)
ffmpeg -v error -y -f lavfi -i "sine=frequency=500:duration=0.2" -ac 2 -c:a ac3 -b:a 192k "$tmp/a.ac3"
ffmpeg -v error -y -f lavfi -i "sine=frequency=300:duration=0.2" -af "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0" -c:a ac3_fixed -b:a 384k "$tmp/b.ac3"
ffmpeg -v error -y -f lavfi -i "sine=frequency=300:duration=0.2" -ac 1 -ar 32000 -c:a ac3 -b:a 96k "$tmp/c.ac3"
for f in a b c; do
  { printf '\002\041'; cat "$tmp/$f.ac3"; } > "$dir/$f"
done
rm -rf "$tmp"
