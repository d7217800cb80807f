#!/bin/sh
# Seeds for the calibration script's parse: the site and system command
# forms, comments, long tokens and many tokens.
set -e
dir=$1
printf '// white balance\r\ncal wb 1 2048 1024 100 100 60\r\n' > "$dir/wb.txt"
printf 'cal,{af},0x1A,-5}\n' > "$dir/af.txt"
printf 'cal reset blc\n' > "$dir/reset.txt"
printf 'cal status\ncal iso 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23\n' > "$dir/many.txt"
printf '// no end\ncal 1111111111111111111111111 //' > "$dir/long.txt"
