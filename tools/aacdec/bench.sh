#!/bin/sh
# Instructions per second of audio of this decoder ($AACDEC, see below),
# ffmpeg's fixed-point AAC decoder and faad, counted by callgrind, on a
# 48 kHz stereo 128 kbit/s LC stream made here and on any further ADTS files
# given as arguments (an HE-AAC stream, for instance: the SBR stream test
# leaves some in build/aacdec_sbr_streams/, such as pair22k.aac and
# mono22k_2env.aac). Start-up costs are taken out by also counting a
# one-frame cut of each file.
# Run from the repository root after a build: sh tools/aacdec/bench.sh [FILE.aac...]
# The decoder measured is $AACDEC (default build/tools/aacdec/aacdec, the
# debug build); for figures comparable with the optimised peers use a
# Release build:
#   cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release
#   cmake --build build-rel --target aacdec
#   AACDEC=build-rel/tools/aacdec/aacdec AACENC=build-rel/tools/aacenc/aacenc \
#     sh tools/aacdec/bench.sh [FILE.aac...]
# The HE-AAC row (64 kbit/s, the same signal) is coded by this project's
# encoder, $AACENC (default build/tools/aacenc/aacenc; ffmpeg has no SBR
# encoder of its own); the row is left out when it is not built.
set -e
tool=${AACDEC:-build/tools/aacdec/aacdec}
enc=${AACENC:-build/tools/aacenc/aacenc}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sig='aevalsrc=0.3*sin(2*PI*440*t)+0.1*(random(0)-0.5)|0.2*sin(2*PI*660*t)+0.1*(random(1)-0.5):s=48000:d=5'
ffmpeg -loglevel error -y -f lavfi -i "$sig" -c:a aac -b:a 128k "$tmp/lc48s128.aac"
files="$tmp/lc48s128.aac"
if [ -x "$enc" ]; then
  ffmpeg -loglevel error -y -f lavfi -i "$sig" -c:a pcm_s16le "$tmp/in.wav"
  "$enc" -b 64000 -p he "$tmp/in.wav" "$tmp/he48s64.aac"
  files="$files $tmp/he48s64.aac"
else
  echo "($enc not built: no HE-AAC row)"
fi
files="$files $*"

ir() {  # instructions of one command
  valgrind --tool=callgrind --callgrind-out-file="$tmp/cg.out" "$@" >/dev/null 2>&1 || true
  sed -n 's/^summary: *//p' "$tmp/cg.out" | head -1
}
cut1() {  # the first ADTS frame of $1 into $2
  python3 - "$1" "$2" <<'PY'
import sys
d = open(sys.argv[1], 'rb').read()
n = ((d[3] & 3) << 11) | (d[4] << 3) | (d[5] >> 5)
open(sys.argv[2], 'wb').write(d[:n])
PY
}
printf '%-28s %14s %14s %14s %8s %8s\n' file "this Ir/s" "aac_fixed Ir/s" "faad Ir/s" "/ffmpeg" "/faad"
for f in $files; do
  cut1 "$f" "$tmp/one.aac"
  secs=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$f")
  a=$(( $(ir "$tool" "$f" "$tmp/o.wav") - $(ir "$tool" "$tmp/one.aac" "$tmp/o.wav") ))
  b=$(( $(ir ffmpeg -loglevel error -c:a aac_fixed -i "$f" -f null -) - \
        $(ir ffmpeg -loglevel error -c:a aac_fixed -i "$tmp/one.aac" -f null -) ))
  c=$(( $(ir faad -q -o "$tmp/f.wav" "$f") - $(ir faad -q -o "$tmp/f.wav" "$tmp/one.aac") ))
  python3 -c "
s=$secs; a=$a/s; b=$b/s; c=$c/s
print('%-28s %14.0f %14.0f %14.0f %8.2f %8.2f' % ('$(basename "$f")', a, b, c, a/b, a/c))"
done
