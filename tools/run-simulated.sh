#!/usr/bin/env bash
# Installs what is missing, builds the utility (in build-run, without the tests) and starts it on
# the simulated instrument.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"

bash tools/install-deps.sh run

# A folder of its own, apart from the test command's build: this one leaves the tests and
# benchmarks out, so GoogleTest, umockdev and Google Benchmark are not needed.
build="$top/build-run"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRA_BUILD_TESTS=OFF -DVELTRA_BUILD_BENCH=OFF \
  "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" --target veltra-update
program="$build/app/veltra-update"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  # No desktop: give the window a virtual screen of its own.
  exec xvfb-run -a "$program" --simulate "$@"
fi
exec "$program" --simulate "$@"
