#!/bin/sh
# Seeds for the zoom scan test's files: a fresh three-step scan, one in the
# middle with a started phase, and statuses beyond the codes.
set -e
dir=$1
# mode byte, status length (2 bytes), table steps, then the files.
status3() { printf '\003\000%b\000%b' "$1" "$2"; }
{ printf '\001\007\000\003'; status3 '\000' '\000\000\000'; head -c 78 /dev/zero; } > "$dir/fresh.bin"
{ printf '\000\007\000\003'; status3 '\001' '\012\205\000'; head -c 78 /dev/zero | tr '\0' '\002'; } > "$dir/started.bin"
{ printf '\004\007\000\003'; status3 '\002' '\012\006\020'; head -c 96 /dev/zero; } > "$dir/beyond.bin"
