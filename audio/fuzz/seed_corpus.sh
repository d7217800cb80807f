#!/bin/sh
# Seeds for the burst parser: IEC 61937 streams of AC-3 from ffmpeg (first
# byte: the descriptor's room in 64-byte steps).
set -e
dir=$1
tmp=$(mktemp -d)
ffmpeg -v error -y -f lavfi -i "sine=frequency=500:duration=0.6:sample_rate=48000" -ac 2 -c:a ac3 -b:a 192k "$tmp/a.ac3"
ffmpeg -v error -y -i "$tmp/a.ac3" -c copy -f spdif "$tmp/a.spdif"
{ printf '\377'; head -c 16384 "$tmp/a.spdif"; } > "$dir/a"
{ printf '\004'; head -c 16384 "$tmp/a.spdif"; } > "$dir/b"
rm -rf "$tmp"
