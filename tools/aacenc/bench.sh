#!/usr/bin/env bash
# Instructions per second of audio of our encoder beside ffmpeg's native AAC
# encoder at the same bit rate, counted by callgrind. Not part of ./test.
#   tools/aacenc/bench.sh [BUILD_DIR]   (default build)
set -e
build=${1:-build}
enc=$build/tools/aacenc/aacenc
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
secs=5
printf "%-22s %14s %14s %7s\n" "case" "ours Minstr/s" "ffmpeg Minstr/s" "ratio"
for c in "48000 2 128000 sine=f=1000" "44100 2 96000 anoisesrc=c=pink:a=0.3" "16000 1 32000 anoisesrc=c=pink:a=0.3"; do
  set -- $c
  rate=$1 ch=$2 br=$3 sig=$4
  ffmpeg -v error -y -f lavfi -i "$sig:d=$secs" -ar "$rate" -ac "$ch" -c:a pcm_s16le "$work/in.wav"
  ours=$(valgrind --tool=callgrind --callgrind-out-file="$work/o.cg" "$enc" -b "$br" "$work/in.wav" "$work/o.aac" 2>&1 |
         sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
  # The peer's decoding of the WAV and muxing are counted too, so its figure
  # is an upper bound; one thread so that every instruction is counted.
  peer=$(valgrind --tool=callgrind --callgrind-out-file="$work/p.cg" ffmpeg -v error -threads 1 -y -i "$work/in.wav" \
         -c:a aac -b:a "$br" -f adts "$work/p.aac" 2>&1 | sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
  awk -v o="$ours" -v p="$peer" -v s=$secs -v n="$rate Hz ${ch}ch $br" \
    'BEGIN { printf "%-22s %14.1f %14.1f %7.2f\n", n, o / s / 1e6, p / s / 1e6, o / p }'
done
