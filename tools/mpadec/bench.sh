#!/bin/sh
# Instructions per second of audio of the mpadec test program beside
# mpg123 and ffmpeg's fixed-point mp3 decoder, counted by callgrind on the
# same file (start-up cost removed by a run on a short file).
# Usage: tools/mpadec/bench.sh [build directory]   (not part of ./test)
set -e
build=${1:-build}
dec=$build/tools/mpadec/mpadec
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
secs=10
ffmpeg -v error -y -f lavfi -i "sine=frequency=440:duration=$secs" -f lavfi -i "anoisesrc=d=$secs:a=0.2:c=pink" \
  -filter_complex "[0][1]amerge=inputs=2" -ac 2 -ar 44100 "$tmp/long.wav"
ffmpeg -v error -y -i "$tmp/long.wav" -t 0.1 "$tmp/short.wav"
lame -t --quiet -b 128 "$tmp/long.wav" "$tmp/long.mp3"
lame -t --quiet -b 128 "$tmp/short.wav" "$tmp/short.mp3"

. "$(dirname "$0")/../common/callgrind.sh"
ours=$(per_second $secs "$dec" FILE.mp3 "$tmp/o.wav")
mpg=$(per_second $secs mpg123 -q --no-gapless -w "$tmp/m.wav" FILE.mp3)
ff=$(per_second $secs ffmpeg -v error -y -c:a mp3 -i FILE.mp3 -f null -)
echo "instructions per second of 44.1 kHz stereo 128 kbit/s audio:"
echo "  mpadec  $ours"
echo "  mpg123  $mpg   (mpadec / mpg123 = $(echo "scale=2; $ours / $mpg" | bc))"
echo "  ffmpeg  $ff   (mpadec / ffmpeg mp3 = $(echo "scale=2; $ours / $ff" | bc))"
