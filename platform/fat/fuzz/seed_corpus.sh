#!/bin/sh
# Seeds the fuzz corpus with volumes made by mkfs.fat and filled by mcopy;
# the FAT32 seed is the start of a larger volume (the fuzz disk reads the
# rest as zeros). Inputs kept in seeds/ beside this script, each one that
# once showed a fault, join them.
set -e
dir=$1
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$dir"
tmp=$(mktemp -d)
export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8
mkdir -p "$tmp/tree/Sub Folder/deeper"
printf 'hello' > "$tmp/tree/short.txt"
head -c 3000 /dev/zero | tr '\0' 'a' > "$tmp/tree/Sub Folder/A long name.data"
printf 'x' > "$tmp/tree/Sub Folder/deeper/Ünïcode.txt"
mk() {  # name fat kb opts
  rm -f "$tmp/$1"
  mkfs.fat -C -F "$2" $4 "$tmp/$1" "$3" >/dev/null
  mcopy -s -i "$tmp/$1" "$tmp/tree/"* ::
}
mk fat12.img 12 128 ""
cp "$tmp/fat12.img" "$dir/fat12"
mk fat16.img 16 4096 "-s 1"
head -c 262144 "$tmp/fat16.img" > "$dir/fat16"
mk fat32.img 32 34000 "-s 1"
head -c 524288 "$tmp/fat32.img" > "$dir/fat32"
rm -rf "$tmp"
cp "$here"/seeds/* "$dir/"
