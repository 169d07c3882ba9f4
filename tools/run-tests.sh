#!/usr/bin/env bash
# Installs what is missing, checks the formatting, then builds and runs every test twice: a normal build and one with
# AddressSanitizer and UndefinedBehaviorSanitizer; between them it builds the Debian package,
# checks it and installs it. Last, every fuzzer runs for a short budget.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"

bash tools/install-deps.sh test

jobs="$(nproc)"
# Qt wants a private runtime folder, which a machine without a login session lacks: Qt then
# complains in every test that starts it. One of this run's own, removed at its end.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR="$(mktemp -d)"
  chmod 0700 "$XDG_RUNTIME_DIR"
  export XDG_RUNTIME_DIR
  trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
# A compiler cache, where the machine has one, makes a rebuild of unchanged files nearly free.
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

# Every C++ file as .clang-format lays it out (tools/check-format.sh --fix mends them).
bash tools/check-format.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --output-junit "$top/build/ctest-results.xml"
bash tools/skipped-tests.sh build/ctest-results.xml

# The Debian package: built from the build above, lintian without errors, installed with dpkg,
# and the installed program started on the simulated instrument.
bash tools/check-package.sh build

# The sanitizer build leaves out the Qt program's window tests' GUI runtime only where Qt itself
# trips the sanitizers; everything of ours is covered.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVELTRA_SANITIZE=ON -DVELTRA_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" --output-junit "$top/build-asan/ctest-results.xml"
bash tools/skipped-tests.sh build-asan/ctest-results.xml

# The libFuzzer targets, 20 seconds each (tools/run-fuzzers.sh SECONDS for a longer run).
bash tools/run-fuzzers.sh
