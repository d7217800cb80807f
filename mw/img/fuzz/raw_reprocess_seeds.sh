#!/bin/sh
# Seeds for raw re-processing: a small file that fits with its claimed
# size, a claim larger than the load area, a short read and an empty path.
set -e
dir=$1
req() { head -c 1630 /dev/zero | tr '\0' '\001'; printf 'D:\\raw.bin\0'; }
{ printf '\020\000\000\000'; req; printf '0123456789abcdef'; } > "$dir/fits.bin"
{ printf '\377\377\377\177'; req; printf 'xy'; } > "$dir/too_big.bin"
{ printf '\100\000\000\000'; req; printf 'short'; } > "$dir/short.bin"
{ printf '\004\000\000\000'; head -c 1630 /dev/zero; printf '\0abcd'; } > "$dir/no_path.bin"
