#!/bin/sh
# Seeds for the adjustment table loader: a whole table as a C initialiser,
# a short one, negative values and overlong numbers.
set -e
dir=$1
i=0
{
  printf '{'
  while [ $i -lt 291 ]; do printf '%d, ' $((i % 250)); i=$((i + 1)); done
  printf '}\n'
} > "$dir/whole.txt"
printf '513 3 6 4\r\n{1,2,3,4}' > "$dir/short.txt"
printf -- '-1 -32768 99999999999999999999 {{{,,,}}}' > "$dir/odd.txt"
