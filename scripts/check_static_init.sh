#!/usr/bin/env bash
# Fails when a firmware library has a dynamic initialiser: a record whose
# start value is set by code at program start is set once per process, so a
# second power-on of the image (a reboot, a watchdog reset) finds it zeroed.
# Firmware records must be constant data (constinit).
# Usage: scripts/check_static_init.sh BUILD_DIR
set -u
build=${1:?build directory}
status=0
while IFS= read -r lib; do
  syms=$(nm "$lib" 2>/dev/null | grep -o '_GLOBAL__sub_I_[A-Za-z_].*' | sort -u)
  if [ -n "$syms" ]; then
    echo "static init: ${lib#$build/} runs code at start-up: $syms" >&2
    status=1
  fi
done < <(find "$build" -name 'lib*.a' -not -path "$build/platform/*" -not -path "$build/sim/*" -not -path "$build/tools/*" \
           -not -path "$build/tests/*" -not -path "$build/googletest/*" -not -path "$build/lib/*" | sort)
exit $status
