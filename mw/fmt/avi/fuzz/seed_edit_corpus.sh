#!/bin/sh
# Seeds of the AVI editor fuzz target: our recordings with the header
# inserted at close and written at open, each behind three bytes: the two
# marks (in frames) and the cluster size (bit 3: a new 'AVIX' RIFF at once).
set -e
out=$1
here=$(dirname "$0")
put() {  # mark a, mark b, cluster byte, name, file
  { printf "\\$(printf %03o "$1")\\$(printf %03o "$2")\\$(printf %03o "$3")"; cat "$5"; } > "$out/$4"
}
put 0 30 0 close_a.avi "$here/own_close.avi"
put 16 40 3 close_b.avi "$here/own_close.avi"
put 20 200 14 close_c.avi "$here/own_close.avi"
put 0 30 6 open_a.avi "$here/own_open.avi"
put 16 40 9 open_b.avi "$here/own_open.avi"
