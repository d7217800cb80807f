#!/bin/sh
# Instructions per second of audio of the ac3dec test program beside
# ffmpeg's fixed-point AC-3 decoder, counted by callgrind on the same 5.1
# file (start-up cost removed by a run on a short file).
# Usage: tools/ac3dec/bench.sh [build directory]   (not part of ./test)
set -e
build=${1:-build}
dec=$build/tools/ac3dec/ac3dec
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
secs=10
src="aevalsrc=exprs=0.3*sin(2*PI*440*t)|0.3*sin(2*PI*660*t)|0.3*sin(2*PI*220*t)|0.2*sin(2*PI*1000*t)|0.2*sin(2*PI*3000*t)|0.3*sin(2*PI*60*t):s=48000"
ffmpeg -v error -y -f lavfi -i "$src:d=$secs" -af "pan=5.1|c0=c0|c1=c1|c2=c2|c3=c5|c4=c3|c5=c4" -c:a ac3 -b:a 448k "$tmp/long.ac3"
ffmpeg -v error -y -f lavfi -i "$src:d=0.1" -af "pan=5.1|c0=c0|c1=c1|c2=c2|c3=c5|c4=c3|c5=c4" -c:a ac3 -b:a 448k "$tmp/short.ac3"

. "$(dirname "$0")/../common/callgrind.sh"
ours=$(per_second $secs "$dec" FILE.ac3 "$tmp/o.wav")
ff=$(per_second $secs ffmpeg -v error -y -drc_scale 0 -c:a ac3_fixed -i FILE.ac3 -f null -)
echo "instructions per second of 48 kHz 5.1 448 kbit/s audio:"
echo "  ac3dec  $ours"
echo "  ffmpeg  $ff   (ac3dec / ffmpeg ac3_fixed = $(echo "scale=2; $ours / $ff" | bc))"
