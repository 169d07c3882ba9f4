#!/usr/bin/env bash
# Installs the Debian packages a command needs; does nothing when they are all present.
#   install-deps.sh run    what building the program and starting it on a virtual screen need
#   install-deps.sh test   that, and the tests, the package check, the sanitizer build and the
#                          fuzzers (the default)
# apt's and dpkg's output go to a log file, shown only when the installation fails.
set -euo pipefail

mode="${1:-test}"

run_packages=(
  build-essential cmake pkg-config
  qt6-base-dev libgl-dev
  libftdi1-dev libusb-1.0-0-dev libzip-dev libudev-dev libsqlite3-dev
  # The virtual screen for a machine without a desktop, and its screenshot (xwd, then a PNG).
  xvfb xauth x11-apps netpbm
)
test_packages=(
  umockdev libumockdev-dev gir1.2-umockdev-1.0
  libgtest-dev libgmock-dev libbenchmark-dev
  clang clang-format
  dpkg-dev lintian
)

case "$mode" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "Usage: $0 [run|test]" >&2; exit 2 ;;
esac

log=/tmp/veltra-install-deps.log
updated=false

install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0

  echo "Installing ${missing[*]} and what they need (log: $log)"
  if [ "$(id -u)" -ne 0 ]; then
    echo "Run as root (or with sudo) to install the packages above." >&2
    exit 1
  fi
  $updated || : >"$log"
  export DEBIAN_FRONTEND=noninteractive
  # dpkg prints a line per package unpacked whatever apt's -qq says; the log keeps them for a failure.
  if { $updated || apt-get update -q; } >>"$log" 2>&1 &&
     apt-get install -y -q --no-install-recommends "${missing[@]}" >>"$log" 2>&1; then
    updated=true
    return 0
  fi
  echo "Installing the packages failed; the end of $log:" >&2
  tail -n 40 "$log" >&2
  exit 1
}

install_missing "${packages[@]}"

if [ "$mode" = test ]; then
  # The fuzzers link the sanitizer and libFuzzer runtimes of the default clang, packaged under its
  # version number (libclang-rt-14-dev on Debian 12): the name is taken from the clang installed, so
  # it follows the next release's clang.
  version="$(clang --version | sed -n 's/.*clang version \([0-9][0-9]*\)\..*/\1/p' | head -n 1)"
  if [ -z "$version" ]; then
    echo "Cannot tell the version of clang from: $(clang --version | head -n 1)" >&2
    exit 1
  fi
  install_missing "libclang-rt-${version}-dev"
fi
