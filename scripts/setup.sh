# Shared set-up of ./run and ./test: Debian packages, then the build.
# Sourced with the repository root as the working directory.

# One package a line, so that additions merge cleanly.
FW_PACKAGES_NATIVE="
  cmake
  ninja-build
  g++
  g++-multilib
  libgtest-dev
  libbenchmark-dev
  clang
  libclang-rt-14-dev
  dosfstools
  mtools
  fdisk
  gcc-arm-none-eabi
  libstdc++-arm-none-eabi-newlib
  socat
  ffmpeg
  mediainfo
  libbluray-bin
  faad
  valgrind
  atomicparsley
  lame
  mpg123
  sox
  file
  openssl
  python3
  clang-format
  imagemagick
  python3-pil
  python3-numpy
  fonts-dejavu-core
  libfreetype-dev
  pkg-config
  gpsd
  gpsd-clients
  python3-nmea2
  edid-decode
  v4l-utils
  libimage-exiftool-perl
  libjpeg-turbo-progs
  jpeginfo
  exiv2
  dcraw
  libraw-bin
  sg3-utils
  tshark
  tstools
  libnbd-bin
  xorriso
  genisoimage
  lrzsz
  tftpd-hpa
  iproute2
  iputils-ping
"
FW_PACKAGES_I386="
  zlib1g-dev:i386
  libssl-dev:i386
  libbenchmark-dev:i386
  libx264-dev:i386
  libavcodec-dev:i386
  libavformat-dev:i386
  libavutil-dev:i386
  libswscale-dev:i386
  libjpeg62-turbo-dev:i386
  libpng-dev:i386
  libsdl2-dev:i386
  libslirp-dev:i386
"

fw_missing_packages() {
  local missing="" p
  for p in $FW_PACKAGES_NATIVE $FW_PACKAGES_I386; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
  done
  echo "$missing"
}

fw_install_packages() {
  local missing sudo=""
  missing=$(fw_missing_packages)
  [ -z "$missing" ] && return 0
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing Debian packages:$missing" >&2
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386 || return 1
  fi
  $sudo apt-get update -qq || return 1
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing >&2 || return 1
}

# fw_build DIR [cmake options...]: configure once, then build incrementally.
# Everything goes to stderr; a build with nothing to do prints nothing (ninja's
# glob re-check and "no work to do" lines are left out), a failing one shows
# its errors and fails. FW_JOBS sets the parallel jobs (default: every core).
fw_build() {
  local dir=$1
  shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja "$@" >&2 || return 1
  fi
  cmake --build "$dir" -j "${FW_JOBS:-$(nproc)}" 2>&1 |
    { grep -v -e '^ninja: no work to do\.$' -e '^\[[0-9]*/[0-9]*\] Re-checking globbed directories\.\.\.$' || true; } >&2
  return "${PIPESTATUS[0]}"
}
