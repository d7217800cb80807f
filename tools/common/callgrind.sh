# Instruction counting for the codec benchmarks (sourced): count CMD...
# prints the instructions of one run; per_second SECS CMD... runs CMD with
# FILE replaced by $tmp/long and $tmp/short and prints the difference per
# second of audio, which removes the start-up cost.
count() {
  valgrind --tool=callgrind --callgrind-out-file="$tmp/cg.out" "$@" > /dev/null 2>"$tmp/cg.log"
  sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$tmp/cg.log"
}
per_second() {
  secs=$1; shift
  long=$(count $(echo "$@" | sed "s|FILE|$tmp/long|g"))
  short=$(count $(echo "$@" | sed "s|FILE|$tmp/short|g"))
  echo $(( (long - short) / secs ))
}
