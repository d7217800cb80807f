#!/bin/sh
# Instructions per second of audio of the ac3dec test program beside
# ffmpeg's fixed-point AC-3 decoder, counted by callgrind on the same files
# (start-up cost removed by a run on a short file): a 48 kHz stereo
# 192 kbit/s stream and a 48 kHz 5.1 448 kbit/s stream.
# Usage: tools/ac3dec/bench.sh [build directory]   (not part of ./test)
set -e
build=${1:-build}
dec=$build/tools/ac3dec/ac3dec
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
secs=10
src51="aevalsrc=exprs=0.3*sin(2*PI*440*t)|0.3*sin(2*PI*660*t)|0.3*sin(2*PI*220*t)|0.2*sin(2*PI*1000*t)|0.2*sin(2*PI*3000*t)|0.3*sin(2*PI*60*t):s=48000"
pan51="pan=5.1|c0=c0|c1=c1|c2=c2|c3=c5|c4=c3|c5=c4"
src20="aevalsrc=exprs=0.3*sin(2*PI*440*t)+0.1*(random(0)-0.5)|0.2*sin(2*PI*660*t)+0.1*(random(1)-0.5):s=48000"

. "$(dirname "$0")/../common/callgrind.sh"
printf '%-30s %14s %14s %7s\n' case "ac3dec Ir/s" "ac3_fixed Ir/s" ratio
for c in "stereo_192k $src20 anull 192k" "5.1_448k $src51 $pan51 448k"; do
  set -- $c
  ffmpeg -v error -y -f lavfi -i "$2:d=$secs" -af "$3" -c:a ac3 -b:a "$4" "$tmp/long.ac3"
  ffmpeg -v error -y -f lavfi -i "$2:d=0.1" -af "$3" -c:a ac3 -b:a "$4" "$tmp/short.ac3"
  ours=$(per_second $secs "$dec" FILE.ac3 "$tmp/o.wav")
  ff=$(per_second $secs ffmpeg -v error -y -drc_scale 0 -c:a ac3_fixed -i FILE.ac3 -f null -)
  printf '%-30s %14d %14d %7s\n' "48 kHz $1" "$ours" "$ff" "$(echo "scale=2; $ours / $ff" | bc)"
done
