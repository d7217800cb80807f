#!/bin/sh
# Seeds for the MPEG audio fuzz target: short streams of each layer and
# version from the encoders on the machine (first byte: chunk size choice).
set -e
dir=$1
tmp=$(mktemp -d)
ffmpeg -v error -y -f lavfi -i "sine=frequency=500:duration=0.2" -ac 2 -ar 44100 "$tmp/s.wav"
ffmpeg -v error -y -f lavfi -i "sine=frequency=300:duration=0.2" -ac 1 -ar 22050 "$tmp/m.wav"
lame -t --quiet -b 64 "$tmp/s.wav" "$tmp/a.mp3"
lame -t --quiet -V 6 "$tmp/m.wav" "$tmp/b.mp3"
ffmpeg -v error -y -i "$tmp/s.wav" -c:a mp2 -b:a 128k -f mp2 "$tmp/c.mp2"
for f in a.mp3 b.mp3 c.mp2; do
  { printf '\003'; cat "$tmp/$f"; } > "$dir/$f"
done
rm -rf "$tmp"
