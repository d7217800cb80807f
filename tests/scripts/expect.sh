# The script tests' verdict helpers, sourced by each *_test.sh: a failed
# expectation prints its name and sets fail=1; the test exits with $fail.
fail=0
expect() {   # expect WHAT GREP-PATTERN TEXT: TEXT must match
  if ! grep -q -- "$2" <<< "$3"; then
    echo "FAIL: $1"
    fail=1
  fi
}
refuse() {   # refuse WHAT GREP-PATTERN TEXT: TEXT must not match
  if grep -q -- "$2" <<< "$3"; then
    echo "FAIL: $1"
    fail=1
  fi
}
