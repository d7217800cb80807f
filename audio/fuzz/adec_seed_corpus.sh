#!/bin/sh
# Seeds for the decode task's stream-mode fuzz target: short ffmpeg streams
# of each codec column, behind the column byte, cut into descriptors of
# 1000 bytes (a 16-bit size before each).
set -e
dir=$1
tmp=$(mktemp -d)
src="-f lavfi -i sine=frequency=500:duration=0.3 -ac 2"
ffmpeg -v error -y $src -f s16le "$tmp/0"
ffmpeg -v error -y $src -c:a aac -b:a 96k -f adts "$tmp/1"
ffmpeg -v error -y $src -c:a libmp3lame -b:a 128k -f mp3 "$tmp/2"
ffmpeg -v error -y $src -c:a ac3 -b:a 192k -f ac3 "$tmp/3"
ffmpeg -v error -y $src -c:a adpcm_ima_wav -block_size 4096 -f wav "$tmp/4"
ffmpeg -v error -y $src -f s16be "$tmp/5"
for k in 0 1 2 3 4 5; do
  col=$k
  [ $k = 1 ] && col=19  # AAC (19 mod 6 = 1) in ADTS ((19 >> 4) mod 3 = 1)
  python3 - "$tmp/$k" "$dir/seed$k" "$col" <<'PY'
import sys
d = open(sys.argv[1], 'rb').read()[:20000]
out = bytes([int(sys.argv[3])])
for p in range(0, len(d), 1000):
    piece = d[p:p + 1000]
    out += len(piece).to_bytes(2, 'little') + piece
open(sys.argv[2], 'wb').write(out)
PY
done
rm -rf "$tmp"
