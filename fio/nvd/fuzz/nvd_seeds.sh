#!/bin/sh
# Seeds for the store fuzz target: items of each number with 1, 600 and
# 4000 bytes, and an item number out of range.
set -e
dir=$1
for item in 0 1 4; do
  printf "\\$(printf %o $item)" > "$dir/i$item-1"; printf 'x' >> "$dir/i$item-1"
  printf "\\$(printf %o $item)" > "$dir/i$item-600"; head -c 600 /dev/urandom >> "$dir/i$item-600"
done
printf '\002' > "$dir/big"; head -c 4000 /dev/urandom >> "$dir/big"
printf '\005abc' > "$dir/refused"
