#!/usr/bin/env bash
# Compiles every firmware source and header for the target processor, an
# ARM926EJ-S with newlib, without linking: the host build is the target's
# stand-in, and this keeps the same sources building for the chip.
#
# Firmware is everything outside platform/, sim/, tests/, tools/, boot/host/ (and
# cmake/, scripts/ and build directories); new directories are found by themselves.
# The include path is the source root, so firmware may use the platform's
# seams (platform/kernel/itron.h, ...), but the host's own facilities
# (threads, signals, files, terminals) are refused: they belong behind those
# seams.
#
# Usage: scripts/arm_check.sh [file...]   (default: every firmware file)
# Prints each failing file with the compiler's messages; exits 1 on any
# failure or warning, 2 without the cross compiler. FW_ARM_CHECK_ROOT names
# another source root (the check's own test).
set -u
. "$(dirname "$0")/sources.sh"
cd "${FW_ARM_CHECK_ROOT:-$(dirname "$0")/..}" || exit 1

CXX=${FW_ARM_CXX:-arm-none-eabi-g++}
CC=${FW_ARM_CC:-arm-none-eabi-gcc}
TARGET_FLAGS=(-mcpu=arm926ej-s -marm -Os -fno-exceptions)
# The warnings of the host build (cmake/firmware.cmake), here as errors.
WARN_FLAGS=(-Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers -Werror)
# C++ only: firmware casts the C++ way (the host build refuses C-style casts too).
CXX_WARN_FLAGS=(-Wold-style-cast)
# The firmware is written against POSIX.1-2008 string functions (strnlen,
# strtok_r); the host build defines the same (cmake/firmware.cmake).
DEFINES=(-D_POSIX_C_SOURCE=200809L)
# Headers of the host's facilities that newlib also ships.
HOST_ONLY="pthread.h sched.h semaphore.h signal.h csignal unistd.h sys/unistd.h fcntl.h sys/fcntl.h
  dirent.h sys/dirent.h termios.h sys/stat.h sys/time.h sys/times.h sys/wait.h sys/select.h
  sys/resource.h sys/mman.h sys/socket.h ucontext.h dlfcn.h poll.h pwd.h grp.h spawn.h
  thread mutex condition_variable shared_mutex future semaphore stop_token latch barrier
  filesystem fstream iostream"

if ! command -v "$CXX" >/dev/null 2>&1; then
  echo "arm_check: $CXX not found (Debian packages gcc-arm-none-eabi, libstdc++-arm-none-eabi-newlib)" >&2
  exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Every refused header answers with an error naming it.
for h in $HOST_ONLY; do
  mkdir -p "$work/host-only/$(dirname "$h")"
  printf '#error "<%s> is a host facility: firmware reaches the host only through a platform/ seam"\n' \
    "$h" > "$work/host-only/$h"
done

if [ $# -gt 0 ]; then
  printf '%s\n' "$@" > "$work/files"
else
  # boot/host/ is the boot images' hardware layer on the host, a host program's part.
  fw_list_sources platform sim tests tools cmake scripts | grep -v '^boot/host/' > "$work/files"
fi
[ -s "$work/files" ] || { echo "arm_check: no firmware sources" >&2; exit 1; }

# check FILE: compiles one file; its messages go to a log of its own, so
# that parallel compiles do not mix their output.
check() {
  local f=$1 log
  log="$work/log/$(printf '%s' "$f" | tr '/' '_').log"
  case $f in
    *.c) "$CC" -std=c17 "${TARGET_FLAGS[@]}" "${WARN_FLAGS[@]}" "${DEFINES[@]}" \
           -isystem "$work/host-only" -I. -c -o /dev/null "$f" ;;
    # A header on its own, through an include as any user has it.
    *.h) printf '#include "%s"\n' "$f" | "$CXX" -std=c++20 "${TARGET_FLAGS[@]}" -fno-rtti \
           "${WARN_FLAGS[@]}" "${CXX_WARN_FLAGS[@]}" "${DEFINES[@]}" -isystem "$work/host-only" -I. -fsyntax-only -x c++ - ;;
    *) "$CXX" -std=c++20 "${TARGET_FLAGS[@]}" -fno-rtti "${WARN_FLAGS[@]}" "${CXX_WARN_FLAGS[@]}" "${DEFINES[@]}" \
         -isystem "$work/host-only" -I. -c -o /dev/null "$f" ;;
  esac > "$log" 2>&1
  local rc=$?
  # A warning that -Werror does not cover (a #warning, a note) still counts.
  if [ $rc -ne 0 ] || [ -s "$log" ]; then
    mv "$log" "$log.fail"
  fi
}
export -f check
export CXX CC work
export TARGET_FLAGS_S="${TARGET_FLAGS[*]}" WARN_FLAGS_S="${WARN_FLAGS[*]}" DEFINES_S="${DEFINES[*]}"
export CXX_WARN_FLAGS_S="${CXX_WARN_FLAGS[*]}"

mkdir -p "$work/log"
# Arrays do not cross into the children: they are rebuilt from their words.
xargs -a "$work/files" -d '\n' -P "$(nproc)" -n 1 bash -c '
  read -r -a TARGET_FLAGS <<< "$TARGET_FLAGS_S"
  read -r -a WARN_FLAGS <<< "$WARN_FLAGS_S"
  read -r -a CXX_WARN_FLAGS <<< "$CXX_WARN_FLAGS_S"
  read -r -a DEFINES <<< "$DEFINES_S"
  check "$1"' _

total=$(wc -l < "$work/files")
failed=0
while IFS= read -r f; do
  log="$work/log/$(printf '%s' "$f" | tr '/' '_').log.fail"
  [ -f "$log" ] || continue
  failed=$((failed + 1))
  echo "arm_check: FAILED $f" >&2
  cat "$log" >&2
done < "$work/files"

if [ $failed -ne 0 ]; then
  echo "arm_check: $failed of $total firmware files do not compile for the ARM926EJ-S" >&2
  exit 1
fi
echo "arm_check: $total firmware files compile for the ARM926EJ-S" >&2
exit 0
