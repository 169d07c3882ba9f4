#!/usr/bin/env bash
# The fault matrix for longer than the test run gives it: SEEDS seeds per scenario (default 5000)
# through an existing build, then the figures summed over every shard.
# Usage: bash tools/fault-matrix.sh [SEEDS] [BUILD_DIR]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seeds="${1:-5000}"
build="${2:-$top/build}"
log="$(mktemp)"
status=0
VELTRA_FAULT_SEEDS="$seeds" "$build/tests/fault_matrix_tests" --gtest_filter='Seeds/*' >"$log" 2>&1 || status=$?
grep -E '^replay:|^  ' "$log" || true
awk '/^fault matrix / {
        split($0, parts, ": "); n = split(parts[2], fields, ", ")
        split(fields[1], first, " "); sum["cases"] += first[1]
        for (i = 2; i <= n; i++) { k = fields[i]; v = k; sub(/ [0-9]+$/, "", k); sub(/.* /, "", v); sum[k] += v }
     }
     END { for (k in sum) printf "%s: %d\n", k, sum[k] }' "$log" | sort
rm -f "$log"
exit "$status"
