#!/bin/sh
# Seeds the fuzz corpus with short ADTS and LATM streams made by ffmpeg,
# each behind the byte that selects its transport; with the project's
# encoder given as the second argument also an HE-AAC v2 (parametric
# stereo) stream and a stereo HE-AAC stream decoded to mono.
set -e
dir=$1
mkdir -p "$dir"
tmp=$(mktemp -d)
enc() {  # name rate channels rate-of-bits container selector extra
  ffmpeg -loglevel error -y -f lavfi -i "aevalsrc=0.3*sin(2*PI*440*t)+0.1*(random(0)-0.5):s=$2:d=0.25" \
    -ac "$3" -c:a aac -b:a "$4" $7 -f "$5" "$tmp/$1"
  { printf "$6"; cat "$tmp/$1"; } > "$dir/$1"
}
enc mono48.adts 48000 1 64k adts '\000' ""
enc stereo44.adts 44100 2 128k adts '\000' "-aac_is 1 -aac_ms 1"
enc pns32.adts 32000 2 48k adts '\000' "-aac_pns 1"
enc stereo48.latm 48000 2 96k latm '\001' ""
enc mono16.latm 16000 1 24k latm '\001' ""
# SBR payloads for the payload mode (selector bit 1): a header and one
# single-channel element at 44.1 kHz output, several times over.
{ printf '\002'; for i in 1 2 3 4; do printf '\011\015\344\000\045\112\000\000\000\005\000'; done; } > "$dir/sbr22.payloads"
if [ -n "$2" ] && [ -x "$2" ]; then
  ffmpeg -loglevel error -y -f lavfi -i "aevalsrc=0.3*sin(2*PI*440*t)|0.1*sin(2*PI*660*t):s=44100:d=0.3" \
    "$tmp/ps.wav"
  "$2" -b 32000 -p hev2 "$tmp/ps.wav" "$tmp/ps.adts" >/dev/null
  { printf '\000'; cat "$tmp/ps.adts"; } > "$dir/ps44.adts"
  # A stereo HE-AAC stream decoded to mono (selector bit 6).
  "$2" -b 48000 -p he "$tmp/ps.wav" "$tmp/he.adts" >/dev/null
  { printf '\100'; cat "$tmp/he.adts"; } > "$dir/he44mono.adts"
fi
rm -rf "$tmp"
