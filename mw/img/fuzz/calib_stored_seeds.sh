#!/bin/sh
# Seeds for the stored calibration data: zeros, a table of ones and large
# value counts with unknown result codes.
set -e
dir=$1
head -c 700 /dev/zero > "$dir/zero.bin"
head -c 700 /dev/zero | tr '\0' '\001' > "$dir/ones.bin"
head -c 700 /dev/zero | tr '\0' '\377' > "$dir/ff.bin"
