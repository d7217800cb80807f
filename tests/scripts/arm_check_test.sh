#!/usr/bin/env bash
# The ARM compile check fails on what it is there to catch, names each
# failing file, passes sound firmware, and finds firmware directories by
# itself while leaving the platform, tests and tools alone.
set -u
here=$(cd "$(dirname "$0")" && pwd)
check=$here/../../scripts/arm_check.sh
fix=$here/arm_check
command -v arm-none-eabi-g++ >/dev/null || { echo "no ARM cross compiler"; exit 77; }
. "$here/expect.sh"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

# Named files: each fault is reported with its file, the sound one is not.
cp "$fix"/*.cpp "$fix"/*.h "$root/"
out=$(FW_ARM_CHECK_ROOT=$root "$check" good.cpp host_header.cpp layout.h format.cpp cast.cpp 2>&1)
rc=$?
[ $rc -eq 1 ] || { echo "FAIL: exit status $rc for failing files"; fail=1; }
expect "host header refused" "FAILED host_header.cpp" "$out"
expect "host header named in the error" "<unistd.h> is a host facility" "$out"
expect "ARM-only layout fault" "FAILED layout.h" "$out"
expect "ARM-only layout message" "stamped_t is 12 bytes" "$out"
expect "format warning counts" "FAILED format.cpp" "$out"
expect "C-style cast refused" "FAILED cast.cpp" "$out"
expect "failure count" "4 of 5 firmware files" "$out"
refuse "sound file passes" "FAILED good.cpp" "$out"

# Whole tree: a new firmware directory is checked; platform/, tests/,
# tools/ and build directories are not.
rm -f "$root"/*.cpp "$root"/*.h
mkdir -p "$root/newsub/part" "$root/platform" "$root/tests" "$root/tools" "$root/build-x"
cp "$fix/good.cpp" "$root/newsub/"
cp "$fix/host_header.cpp" "$root/newsub/part/"
for d in platform tests tools build-x; do cp "$fix/host_header.cpp" "$root/$d/"; done
touch "$root/build-x/CMakeCache.txt"
out=$(FW_ARM_CHECK_ROOT=$root "$check" 2>&1)
rc=$?
[ $rc -eq 1 ] || { echo "FAIL: exit status $rc for a failing tree"; fail=1; }
expect "new directory found" "FAILED newsub/part/host_header.cpp" "$out"
expect "only firmware counted" "1 of 2 firmware files" "$out"
for d in platform tests tools build-x; do refuse "$d/ left alone" "$d/host_header.cpp" "$out"; done

# A sound tree passes.
rm "$root/newsub/part/host_header.cpp"
FW_ARM_CHECK_ROOT=$root "$check" >/dev/null 2>&1 || { echo "FAIL: a sound tree fails"; fail=1; }

[ $fail -eq 0 ] && echo "arm_check behaves"
exit $fail
