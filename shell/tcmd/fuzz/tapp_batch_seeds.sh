#!/bin/sh
# Seeds for the batch reader fuzz target.
set -e
dir=$1
printf '# three clips\nloop 3\nkey 12 0\nsleep 100\nkey 12 1\nsleep 10000\nhmi 0xfffe000c\nend\n' > "$dir/loop"
printf 'sleep\nkey\nhmi\nloop\nend\r\nkey 1\n\n\n#\n' > "$dir/short"
