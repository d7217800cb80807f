#!/bin/sh
# Seeds for the programmer fuzz target: a package of small identity-sized
# images that mkfwpkg makes (behind the even way-in byte), and the same
# package's first 4 KB behind the odd one (laid over the table's block).
set -e
mkfwpkg=$1
dir=$2
tmp=$(mktemp -d)
head -c 2048 /dev/zero | tr '\0' 'b' > "$tmp/bst"
head -c 3000 /dev/zero | tr '\0' 'l' > "$tmp/bld"
head -c 9000 /dev/zero | tr '\0' 'p' > "$tmp/pri"
"$mkfwpkg" --bst "$tmp/bst" --bld "$tmp/bld" --pri "$tmp/pri" "$tmp/pkg" >/dev/null
{ printf '\000'; cat "$tmp/pkg"; } > "$dir/package"
{ printf '\001'; head -c 4096 "$tmp/pkg"; } > "$dir/table"
rm -rf "$tmp"
