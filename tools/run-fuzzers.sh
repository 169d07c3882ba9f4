#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (in build-fuzz) and runs each over its seed corpus for a
# short budget: 20 seconds each unless given, e.g. `tools/run-fuzzers.sh 600` for ten minutes each
# (or VELTRA_FUZZ_SECONDS=600). Further arguments name the targets to run. New inputs go to
# build-fuzz/corpus/, never into the seeds kept in fuzz/corpus/; a failing input is saved in
# build-fuzz/artifacts/ and the script fails.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"

seconds="${VELTRA_FUZZ_SECONDS:-20}"
if [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then
  seconds="$1"
  shift
fi
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(hex_file fixed_database_archive database_repair device_reply test_file_packing)
fi

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRA_FUZZ=ON \
  -DVELTRA_BUILD_APP=OFF -DVELTRA_BUILD_BENCH=OFF >/dev/null
build_targets=()
for t in "${targets[@]}"; do build_targets+=(--target "${t}_fuzzer"); done
cmake --build build-fuzz -j "$(nproc)" "${build_targets[@]}"

mkdir -p build-fuzz/artifacts
# The targets' scratch files go to a folder of this run, emptied after each target: libFuzzer ends
# a timed run without the targets' own clean-up.
export TMPDIR="$top/build-fuzz/tmp"
failed=()
for t in "${targets[@]}"; do
  corpus="build-fuzz/corpus/$t"
  mkdir -p "$corpus" "$TMPDIR"
  echo "== ${t}_fuzzer: ${seconds} s"
  # Time-outs and memory limits well above what any target needs: a case that reaches them hangs
  # or leaks.
  if ! build-fuzz/fuzz/"${t}_fuzzer" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 \
      -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/${t}-" "$corpus" "fuzz/corpus/$t" \
      >"build-fuzz/${t}.log" 2>&1; then
    failed+=("$t")
    grep -E -A12 '^==[0-9]+==ERROR|runtime error|does not hold|deadly signal|timeout' "build-fuzz/${t}.log" | head -40 || true
  fi
  grep -E '^stat::number_of_executed_units|^Done' "build-fuzz/${t}.log" || true
  rm -rf "$TMPDIR"
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "Fuzzers that found a failing input: ${failed[*]} (inputs in build-fuzz/artifacts/, logs in build-fuzz/)" >&2
  exit 1
fi
echo "Every fuzzer ran its ${seconds} s without a finding."
