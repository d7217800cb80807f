#!/bin/sh
# Seeds for the stored bad-pixel area: a record naming a small packed page 0
# (runs of 255 and a few set bits), one whose page 0 claims more than it
# holds, and a short area.
set -e
dir=$1
rec() { printf '\0\0\0\0\003\0'; head -c 8 /dev/zero; printf "$1"; head -c 60 /dev/zero; }
{ rec '\0\0\0\0\010\0\0\0'; head -c 4 /dev/zero; printf '\377\377\003\012\377\0\001\002'; } > "$dir/small.bin"
{ rec '\0\0\0\0\0\020\0\0'; printf '\377\377\377'; } > "$dir/claims.bin"
printf '\0\0\0\0\003' > "$dir/short.bin"
