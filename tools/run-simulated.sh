#!/usr/bin/env bash
# Installs what is missing, builds the utility (in build-run, without the tests) and starts it on
# the simulated instrument. On a machine without a desktop the window gets a virtual screen
# (Xvfb) of its own, and a screenshot of that screen is refreshed every few seconds so the window
# can be seen. Ctrl+C stops the program, the virtual screen and the screenshots.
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

screenshot=/tmp/veltra-screen.png
screenshot_seconds=3
# The program writes its log beside itself where it may, else into the user's data folder.
if [ -w "$build/app" ]; then
  log_folder="$build/app"
else
  log_folder="${XDG_DATA_HOME:-$HOME/.local/share}/VeltraUpdateUtility3"
fi

scratch="$(mktemp -d)"
chmod 0700 "$scratch"
xvfb_pid=
shooter_pid=
program_pid=
stop_all() {
  local pid
  # A second Ctrl+C must not cut the clean-up short.
  trap '' INT TERM
  for pid in "$program_pid" "$shooter_pid" "$xvfb_pid"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  done
  for pid in "$program_pid" "$shooter_pid" "$xvfb_pid"; do
    [ -n "$pid" ] && wait "$pid" 2>/dev/null || true
  done
  rm -rf "$scratch"
}
trap stop_all EXIT
trap 'echo; echo "Stopping."; exit 130' INT
trap 'exit 143' TERM

# Qt keeps its runtime files (and the program its single-instance lock) there; without one it
# complains and falls back to a shared folder.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  mkdir -m 0700 "$scratch/runtime"
  export XDG_RUNTIME_DIR="$scratch/runtime"
fi

start_virtual_screen() {
  # The X server reads its cookies once, at its start, and takes them whatever display they name;
  # the clients look theirs up by the display, which is known only once the server has chosen it.
  local cookie auth="$scratch/Xauthority"
  cookie="$(mcookie)"
  touch "$auth"
  xauth -q -f "$auth" add :0 . "$cookie"
  # In a session of its own, so that Ctrl+C reaches only this script, which ends the program
  # before its screen: a screen gone first makes the program report a broken X connection.
  setsid Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -auth "$auth" 3>"$scratch/display" \
    2>"$scratch/xvfb.log" &
  xvfb_pid=$!
  local tries=100
  until [ -s "$scratch/display" ]; do
    if ! kill -0 "$xvfb_pid" 2>/dev/null || [ $((tries--)) -eq 0 ]; then
      echo "The virtual screen (Xvfb) did not start:" >&2
      cat "$scratch/xvfb.log" >&2
      exit 1
    fi
    sleep 0.1
  done
  export DISPLAY=":$(head -n 1 "$scratch/display")"
  export XAUTHORITY="$auth"
  xauth -q -f "$auth" add "$DISPLAY" . "$cookie"
}

take_screenshots() {
  local sleeper=
  trap 'kill $sleeper 2>/dev/null || true; exit 0' TERM
  while :; do
    # Written aside and moved, so a viewer never opens half a picture.
    if xwd -root -silent 2>/dev/null | xwdtopnm 2>/dev/null | pnmtopng >"$screenshot.part" 2>/dev/null; then
      mv -f "$screenshot.part" "$screenshot"
    fi
    sleep "$screenshot_seconds" &
    sleeper=$!
    wait "$sleeper"
  done
}

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  start_virtual_screen
  rm -f "$screenshot"
  take_screenshots &
  shooter_pid=$!
  echo "No desktop here: the window runs on a virtual screen (Xvfb, display $DISPLAY)."
  echo "  A screenshot of that screen, refreshed every $screenshot_seconds s: $screenshot"
  echo "  The program's log: $log_folder/VeltraUtility_3_DDMMYYYY_HHNNSS.log"
  echo "  Ctrl+C stops the program, the virtual screen and the screenshots."
else
  echo "Starting the utility on the simulated instrument."
  echo "  The program's log: $log_folder/VeltraUtility_3_DDMMYYYY_HHNNSS.log"
  echo "  Ctrl+C stops it."
fi

touch "$scratch/started"
"$program" --simulate "$@" &
program_pid=$!

# Name the log file once the program has made it.
for _ in $(seq 50); do
  log="$(find "$log_folder" -maxdepth 1 -name 'VeltraUtility_3_*.log' -newer "$scratch/started" 2>/dev/null |
         head -n 1)"
  if [ -n "$log" ]; then
    echo "  Log file: $log"
    break
  fi
  kill -0 "$program_pid" 2>/dev/null || break
  sleep 0.2
done

status=0
wait "$program_pid" || status=$?
program_pid=
exit "$status"
