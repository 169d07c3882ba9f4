#!/usr/bin/env bash
# Lists the tests a ctest run skipped, grouped by the reason each gave (the message after
# GTEST_SKIP()), from the JUnit file written by `ctest --output-junit FILE`. ctest itself says only
# "Skipped" and leaves the skipped tests' output out even with --output-on-failure.
# Usage: bash tools/skipped-tests.sh FILE
set -euo pipefail
junit="$1"

awk '
  function unescape(text) {
    gsub(/&lt;/, "<", text); gsub(/&gt;/, ">", text); gsub(/&quot;/, "\"", text)
    gsub(/&apos;/, "\047", text); gsub(/&amp;/, "\\&", text)
    return text
  }
  function finish() {
    if (!skipped) return
    if (reason == "") reason = "(no reason given)"
    if (!(reason in count)) order[++reasons] = reason
    if (!(reason in first)) first[reason] = name
    count[reason]++
    total++
  }
  /<testcase / {
    finish()
    name = $0
    sub(/.*<testcase name="/, "", name); sub(/".*/, "", name)
    # The parameter gtest prints after a case name adds nothing to a readable parameter name.
    sub(/ +# .*/, "", name)
    name = unescape(name)
    skipped = 0; reason = ""; capturing = 0
    next
  }
  /<skipped/ { skipped = 1; next }
  # gtest: "FILE:LINE: Skipped", then the message, then "[  SKIPPED ] NAME".
  capturing && /^\[  SKIPPED \]/ { capturing = 0; next }
  capturing { reason = reason (reason == "" ? "" : " ") unescape($0); next }
  /: Skipped$/ { capturing = 1; reason = ""; next }
  END {
    finish()
    if (!total) exit
    printf "Skipped %d test%s, by reason (the full list: %s):\n", total, total == 1 ? "" : "s", FILENAME
    for (i = 1; i <= reasons; i++) {
      r = order[i]
      if (count[r] == 1) printf "  %s: %s\n", r, first[r]
      else printf "  %s: %d tests (%s and %d more)\n", r, count[r], first[r], count[r] - 1
    }
  }
' "$junit"
