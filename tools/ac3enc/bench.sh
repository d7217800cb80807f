#!/bin/bash
# Instructions per second of audio of the ac3enc program beside ffmpeg's
# fixed-point AC-3 encoder (ac3_fixed) at the same bit rate, counted by
# callgrind (start-up cost removed by a run on a short file), with the SNR
# of both streams as ffmpeg decodes them against the input (aligned by the
# 256-sample delay both encoders have).
# Usage: tools/ac3enc/bench.sh [build directory]   (not part of ./test)
set -e
build=${1:-build}
enc=$build/tools/ac3enc/ac3enc
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
secs=10
. "$(dirname "$0")/../common/callgrind.sh"

# SNR in dB of the decoded stream against the input WAV.
snr() {
  ffmpeg -v error -y -i "$1" -f s16le "$tmp/a.raw"
  ffmpeg -v error -y -i "$2" -af atrim=start_sample=256 -f s16le "$tmp/b.raw"
  paste <(od -An -v -td2 -w2 "$tmp/a.raw") <(od -An -v -td2 -w2 "$tmp/b.raw") |
    awk 'NF == 2 { s += $1 * $1; e += ($1 - $2) * ($1 - $2) } END { printf "%.2f", 10 * log(s / (e ? e : 1)) / log(10) }'
}

printf "%-34s %12s %12s %7s %9s %9s\n" "case" "ours Minstr/s" "ffmpeg Minstr/s" "ratio" "ours SNR" "ffmpeg SNR"
for c in "48000 2 192 sine=f=1000" "44100 2 256 anoisesrc=c=pink:a=0.3" "32000 1 96 anoisesrc=c=pink:a=0.3"; do
  set -- $c
  rate=$1 ch=$2 kb=$3 sig=$4
  ffmpeg -v error -y -f lavfi -i "$sig:d=$secs" -ar "$rate" -ac "$ch" -c:a pcm_s16le "$tmp/long.wav"
  ffmpeg -v error -y -f lavfi -i "$sig:d=0.1" -ar "$rate" -ac "$ch" -c:a pcm_s16le "$tmp/short.wav"
  ours=$(per_second $secs "$enc" -b "$kb" FILE.wav "$tmp/o.ac3")
  ff=$(per_second $secs ffmpeg -v error -threads 1 -y -i FILE.wav -c:a ac3_fixed -b:a "${kb}k" -f ac3 "$tmp/p.ac3")
  "$enc" -b "$kb" "$tmp/long.wav" "$tmp/o.ac3"
  ffmpeg -v error -threads 1 -y -i "$tmp/long.wav" -c:a ac3_fixed -b:a "${kb}k" -f ac3 "$tmp/p.ac3"
  awk -v o="$ours" -v p="$ff" -v n="$rate Hz ${ch}ch $kb kbit/s ${sig%%=*}" -v so="$(snr "$tmp/long.wav" "$tmp/o.ac3")" \
      -v sp="$(snr "$tmp/long.wav" "$tmp/p.ac3")" \
    'BEGIN { printf "%-34s %12.1f %12.1f %7.2f %9s %9s\n", n, o / 1e6, p / 1e6, o / p, so, sp }'
done
