#!/bin/sh
# File-system throughput of the whole board (run by hand): the shell's
# "t fioffs_thruput" (file API) and "t fioprf_thruput" (request server) with
# 64 KB transfers, on an SDHC card image in high-speed mode (a 4-bit bus at
# 50 MHz: a 25 MB/s ceiling) and on the NAND drive A:. Each writes and then
# reads a large file for 20 s of virtual time. Prints the virtual MB/s of
# each beside the card's ceiling, and the instructions per MB moved that
# callgrind counts in the whole simulator (the firmware, the device models'
# data copies and the simulator together: a bound above the firmware's own),
# the difference between a session with the card test and one without, so
# that start-up falls out. Goal: 64 KB writes to the card at 80 % of the
# ceiling (20 MB/s) within a 216 MHz core (at most 10.8 M instructions per
# MB at that rate).
# Run from the repository root after a build: sh tools/thruput_bench/bench.sh
set -e
camsim=${CAMSIM:-build/sim/camsim/camsim}
tmp=$(mktemp -d)
trap 'touch "$tmp/done"; rm -rf "$tmp"' EXIT
truncate -s 4G "$tmp/card.img"
mkfs.fat -F 32 "$tmp/card.img" >/dev/null

# One board session running the shell lines $1 once the card is in, under
# $2 (empty, or a valgrind command line); the console in $tmp/out.
session() {
  rm -f "$tmp/done" "$tmp/out"
  (
    # The shell's prompt, then as long again for the card's mount (under
    # callgrind everything takes longer).
    t0=$(date +%s)
    until grep -qa 'type .help. for help' "$tmp/out" 2>/dev/null; do sleep 0.5; done
    sleep $(( $(date +%s) - t0 + 2 ))
    printf '%s\n' "$1"
    echo "echo bench-done"
    while [ ! -e "$tmp/done" ]; do sleep 0.5; done
  ) | $2 "$camsim" --console-on --sd "$tmp/card.img" --cmdline "app=disable sdspeed=high" >"$tmp/out" 2>"$tmp/log" &
  pid=$!
  i=0
  until grep -qa "^bench-done" "$tmp/out" 2>/dev/null; do
    i=$((i + 1))
    [ $i -lt 7200 ] || { echo "bench: the session did not end" >&2; tail -20 "$tmp/out" >&2; exit 1; }
    sleep 0.5
  done
  touch "$tmp/done"
  wait $pid || true
}

# MB/s (10^6 bytes) of "(bs=65536) <dir> throughput : X Mbit/sec" lines, in
# order (the command's Mbit is 2^17 bytes).
rates() { sed -n "s/.*(bs=65536) $1 throughput : \([0-9.]*\) Mbit\/sec.*/\1/p" "$tmp/out" | awk '{printf "%.2f ", $1 * 131072 / 1e6}'; }
moved() {  # MB written and read by the session's tests
  sed -n 's/.*(bs=65536) \(wrote\|read\) \([0-9]*\) bytes.*/\2/p' "$tmp/out" | awk '{s += $1} END {printf "%.1f", s / 1e6}'
}

session "t fioffs_thruput d 65536
t fioprf_thruput d 65536
t fioffs_thruput a 65536" ""
w=$(rates write)
r=$(rates read)
echo "File-system throughput, 64 KB transfers, virtual MB/s (SD ceiling 25.00 MB/s):"
pct() { echo "$1" | awk '{printf "%.1f %%", $1 / 25 * 100}'; }
cw=$(echo $w | cut -d' ' -f1)
echo "  card, file API:       write $cw ($(pct $cw) of the ceiling)  read $(echo $r | cut -d' ' -f1)"
echo "  card, request server: write $(echo $w | cut -d' ' -f2)  read $(echo $r | cut -d' ' -f2)"
echo "  (at the controller's 48 MHz the card model takes 21.7 us a block and 100 us to program each full"
echo "   16 KB buffer: 20.6 MB/s of multi-block writes at most)"
echo "  NAND drive A:         write $(echo $w | cut -d' ' -f3)  read $(echo $r | cut -d' ' -f3)"

count() {
  session "$1" "valgrind --tool=callgrind --callgrind-out-file=$tmp/cg --log-file=$tmp/vg"
  sed -n 's/^summary: *//p' "$tmp/cg" | head -1
}
base=$(count "echo idle")
full=$(count "t fioffs_thruput d 65536")
mb=$(moved)
echo "  instructions per MB moved on the card, whole simulator: $(echo "$full $base $mb" | awk '{printf "%.1f", ($1 - $2) / $3 / 1e6}') M (budget 10.8 M at 20 MB/s)"
