#!/bin/sh
# Seeds of the sound parsers' fuzz target: files ffmpeg writes, each behind
# the byte that picks its parser (0 WAV, 1 AAC, 2 AC-3, 3 MP3).
set -e
out=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sine() { echo "-f lavfi -i sine=f=440:d=0.3:sample_rate=$1 -ac $2"; }
make() {  # parser byte, name, ffmpeg arguments
  byte=$1 name=$2
  shift 2
  ffmpeg -nostdin -v error -y "$@" "$tmp/$name"
  { printf "\\$(printf %03o "$byte")"; cat "$tmp/$name"; } > "$out/$name"
}
make 0 pcm.wav $(sine 48000 2) -c:a pcm_s16le -f wav
make 0 ima.wav $(sine 32000 1) -c:a adpcm_ima_wav -f wav
make 0 ima2.wav $(sine 48000 2) -c:a adpcm_ima_wav -block_size 2048 -f wav
make 1 a48.aac $(sine 48000 2) -c:a aac -f adts
make 1 a22.aac $(sine 22050 1) -c:a aac -f adts
make 2 s.ac3 $(sine 48000 2) -c:a ac3 -f ac3
make 2 m.ac3 $(sine 44100 1) -c:a ac3 -f ac3
dd if="$out/s.ac3" of="$tmp/swab" bs=1 skip=1 status=none
{ printf '\002'; dd if="$tmp/swab" conv=swab status=none; } > "$out/swab.ac3"
make 3 t.mp3 $(sine 44100 2) -c:a libmp3lame -write_xing 0 -metadata title=seed
make 3 h.mp3 $(sine 22050 1) -c:a libmp3lame -b:a 32k -write_xing 0
make 3 q.mp3 $(sine 8000 1) -c:a libmp3lame -b:a 8k -write_xing 0
