#!/bin/sh
# USB mass-storage throughput of the whole board (run by hand): a computer's
# tool (nbdcopy, through camsim --nbd) reads and then writes a 64 MB card
# with READ(10) and WRITE(10) commands of 64 KB at high speed. Prints the
# rates in virtual MB/s of bus time, and the instructions per MB read that
# callgrind counts in the whole simulator process (the firmware, the device
# models' data copies and the host side together: a bound above the
# firmware's own), the difference between a 64 MB and a 16 MB read so that
# start-up and enumeration fall out. Goal: at least 10 MB/s, and at most
# 21.6 M instructions per MB of the firmware (10 MB/s within a 216 MHz core).
# Run from the repository root after a build: sh tools/usb_bench/bench.sh
set -e
camsim=${CAMSIM:-build/sim/camsim/camsim}
tmp=$(mktemp -d)
trap 'touch "$tmp/done"; rm -rf "$tmp"' EXIT

# One board session: a card of $1 MB, nbdcopy commands from $2 (a file of
# shell lines using $URI), the simulator under $3 (empty, or a valgrind
# command line); its stderr in $tmp/log.
session() {
  rm -f "$tmp/card.img" "$tmp/done" "$tmp/nbd.sock"
  truncate -s "$1M" "$tmp/card.img"
  mkfs.fat -F 32 "$tmp/card.img" >/dev/null 2>&1 || mkfs.fat -F 16 "$tmp/card.img" >/dev/null
  (echo usbclass msc; while [ ! -e "$tmp/done" ]; do sleep 0.2; done) |
    $3 "$camsim" --usb --sd "$tmp/card.img" --nbd "$tmp/nbd.sock" --cmdline app=disable >/dev/null 2>"$tmp/log" &
  URI="nbd+unix:///0?socket=$tmp/nbd.sock"
  i=0
  until nbdinfo --size "$URI" >/dev/null 2>&1; do
    i=$((i + 1))
    [ $i -lt 600 ] || { echo "bench: the board never served the card" >&2; cat "$tmp/log" >&2; exit 1; }
    sleep 0.2
  done
  URI="$URI" sh "$2"
  touch "$tmp/done"
  wait
}

cat > "$tmp/read.sh" <<'SH'
nbdcopy "$URI" null:
SH
printf 'nbdcopy "$URI" null: && nbdcopy "%s" "$URI"\n' "$tmp/zero.img" > "$tmp/rw.sh"
truncate -s 64M "$tmp/zero.img"

session 64 "$tmp/rw.sh" ""
read_rate=$(sed -n 's/.* \([0-9.]*\) MB read at \([0-9.]*\) MB\/s.*/\2/p' "$tmp/log" | tail -2 | head -1)
write_rate=$(sed -n 's/.* MB written at \([0-9.]*\) MB\/s.*/\1/p' "$tmp/log" | tail -1)

# Instructions of the whole process for a read of $1 MB.
count() {
  session "$1" "$tmp/read.sh" "valgrind --tool=callgrind --callgrind-out-file=$tmp/cg.$1 --log-file=$tmp/vg.$1"
  sed -n 's/^summary: *//p' "$tmp/cg.$1" | head -1
}
small=$(count 16)
large=$(count 64)
echo "USB mass storage, 64 KB commands at high speed (virtual bus time):"
echo "  READ(10)  $read_rate MB/s"
echo "  WRITE(10) $write_rate MB/s"
echo "  instructions per MB read, whole simulator: $(( (large - small) / 48 / 1000000 )) M (firmware budget 21.6 M)"
