#!/bin/sh
# Instructions per second of audio of the mpadec test program beside
# mpg123 and ffmpeg's fixed-point mp3 decoder, counted by callgrind on the
# same files (start-up cost removed by a run on a short file): 44.1 kHz
# stereo at 128 kbit/s and 48 kHz stereo at 192 kbit/s, both from lame.
# Usage: tools/mpadec/bench.sh [build directory]   (not part of ./test)
set -e
build=${1:-build}
dec=$build/tools/mpadec/mpadec
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
secs=10
. "$(dirname "$0")/../common/callgrind.sh"
printf '%-26s %13s %13s %13s %9s %9s\n' case "mpadec Ir/s" "mpg123 Ir/s" "ffmpeg Ir/s" "/mpg123" "/ffmpeg"
for c in "44100 128" "48000 192"; do
  set -- $c
  ffmpeg -v error -y -f lavfi -i "sine=frequency=440:duration=$secs" -f lavfi -i "anoisesrc=d=$secs:a=0.2:c=pink" \
    -filter_complex "[0][1]amerge=inputs=2" -ac 2 -ar "$1" "$tmp/long.wav"
  ffmpeg -v error -y -i "$tmp/long.wav" -t 0.1 "$tmp/short.wav"
  lame -t --quiet -b "$2" "$tmp/long.wav" "$tmp/long.mp3"
  lame -t --quiet -b "$2" "$tmp/short.wav" "$tmp/short.mp3"
  ours=$(per_second $secs "$dec" FILE.mp3 "$tmp/o.wav")
  mpg=$(per_second $secs mpg123 -q --no-gapless -w "$tmp/m.wav" FILE.mp3)
  ff=$(per_second $secs ffmpeg -v error -y -c:a mp3 -i FILE.mp3 -f null -)
  printf '%-26s %13d %13d %13d %9s %9s\n' "$1 Hz stereo $2 kbit/s" "$ours" "$mpg" "$ff" \
    "$(echo "scale=2; $ours / $mpg" | bc)" "$(echo "scale=2; $ours / $ff" | bc)"
done
