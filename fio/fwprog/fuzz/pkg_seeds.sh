#!/bin/sh
# Seeds for the package fuzz target: packages of one and of two small images
# made by mkfwpkg (its path is the first argument), and one cut short.
set -e
mkfwpkg=$1
dir=$2
tmp=$(mktemp -d)
head -c 3000 /dev/urandom > "$tmp/rom"
head -c 9000 /dev/urandom > "$tmp/dsp"
"$mkfwpkg" --rom "$tmp/rom" "$dir/rom.pkg" > /dev/null
"$mkfwpkg" --rom "$tmp/rom" --dsp "$tmp/dsp" "$dir/two.pkg" > /dev/null
head -c 2000 "$dir/two.pkg" > "$dir/cut.pkg"
rm -rf "$tmp"
