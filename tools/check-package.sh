#!/usr/bin/env bash
# Builds the Debian package from the build folder given (default: build), checks it with lintian
# (no errors allowed), installs it with dpkg and starts the installed programs on the simulated
# instrument without a screen: the window must come up, find the instrument and end by itself; the
# service tool must show its help, read the instrument, update it and show the update in its
# service history. Last, the installed programs run without
# --simulate, through their own driver path (libftdi1, libusb, libudev), on a simulated instrument
# plugged in at the USB device files by the test bed's launcher: the service tool reads it, the
# window's update run brings it up to date, and its state folder is checked afterwards.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Absolute, as the launcher is found in it after the cd below.
build="$(cd "${1:-$top/build}" && pwd)"

cd "$build"
rm -f veltra-update_*_amd64.deb
cpack -G DEB >/dev/null
deb="$(ls veltra-update_*_amd64.deb)"
echo "Built $deb"

lintian --fail-on error --tag-display-limit 0 "$deb"

if [ "$(id -u)" -ne 0 ]; then
  echo "Not root: the package was built and checked but not installed"
  exit 0
fi
dpkg -i "$deb" >/dev/null
for f in /usr/bin/veltra-update /usr/bin/veltra-service /usr/lib/udev/rules.d/70-veltra.rules \
         /usr/share/applications/veltra-update.desktop /usr/share/man/man1/veltra-update.1.gz \
         /usr/share/man/man1/veltra-service.1.gz /usr/share/doc/veltra-update/copyright; do
  [ -e "$f" ] || { echo "missing after install: $f" >&2; exit 1; }
done
veltra-update --version
help="$(veltra-service --help)"
grep -q "^Usage: veltra-service" <<<"$help" || { echo "the installed veltra-service shows no help" >&2; exit 1; }

home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
# The installed program's runtime folder (its single-instance lock), private as Qt wants it.
runtime="$home/runtime"
mkdir -m 0700 "$runtime"
HOME="$home" XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=offscreen \
  timeout 30 veltra-update --simulate="$home/simulated-veltra" --quit-after=3 2>/dev/null
log="$(ls "$home"/.local/share/VeltraUpdateUtility3/VeltraUtility_3_*.log)"
grep -q "Veltra connected" "$log" || { echo "the installed program did not find the simulated instrument" >&2; exit 1; }
echo "Installed program started on the simulated instrument and found it"

HOME="$home" timeout 30 veltra-service --simulate="$home/simulated-veltra" info --json >"$home/info.json" 2>/dev/null ||
  { echo "the installed veltra-service could not read the simulated instrument" >&2; exit 1; }
grep -q '"ok": true' "$home/info.json" || { echo "the installed veltra-service reported a failure" >&2; exit 1; }
echo "Installed service tool read the simulated instrument"

HOME="$home" timeout 60 veltra-service --simulate="$home/simulated-veltra" --simulate-state=needs-every-update \
  update --json >"$home/update.json" 2>/dev/null ||
  { echo "the installed veltra-service could not update the simulated instrument" >&2; exit 1; }
HOME="$home" timeout 30 veltra-service history V7K --json >"$home/history.json" 2>/dev/null ||
  { echo "the installed veltra-service shows no history of the update" >&2; exit 1; }
grep -q '"kind": "update", "front_end": "tool"' "$home/history.json" ||
  { echo "the installed veltra-service kept no history row of the update" >&2; exit 1; }
echo "Installed service tool updated the simulated instrument and kept it in the history"

# The installed programs on the emulated instrument at the USB device files, in a home of their
# own: the log of the service tool's update above must not answer for the window's below.
launcher="$build/tests/usb_testbed/veltra-usb-testbed"
state="$home/usb-veltra"
usbhome="$home/usb-home"
mkdir -p "$usbhome"
HOME="$usbhome" timeout 60 "$launcher" --state="$state" --simulate-state=needs-every-update -- \
  veltra-service info --json >"$usbhome/usb-info.json" 2>/dev/null ||
  { echo "the installed veltra-service could not read the instrument on the USB test bed" >&2; exit 1; }
grep -q '"database_pic": "3.1.0.33"' "$usbhome/usb-info.json" ||
  { echo "the installed veltra-service read something else than the instrument on the USB test bed" >&2; exit 1; }
echo "Installed service tool read the instrument on the USB test bed through libftdi1"

HOME="$usbhome" XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=offscreen timeout 900 "$launcher" --state="$state" -- \
  veltra-update --start-update 2>/dev/null ||
  { echo "the installed program's update run on the USB test bed did not end cleanly" >&2; exit 1; }
grep -q "Process update finished" $(grep -l "High current updated" "$usbhome"/.local/share/VeltraUpdateUtility3/VeltraUtility_3_*.log) ||
  { echo "the installed program did not run the update on the USB test bed to its end" >&2; exit 1; }
# The folder holds what the instrument kept: no PIC cut off, channel B's high-current drive in the
# chip EEPROM (0x10 of its second byte), every PIC holding the image the program carries.
grep -qx "cut_off=" "$state/state.txt" || { echo "a PIC was left cut off on the USB test bed" >&2; exit 1; }
[ $(( $(od -An -tu1 -j1 -N1 "$state/eeprom.bin") & 16 )) -ne 0 ] ||
  { echo "the chip EEPROM on the USB test bed did not get its high-current setting" >&2; exit 1; }
for pic in main keypad database; do
  HOME="$usbhome" veltra-service --simulate="$state" verify "$pic" >/dev/null 2>&1 ||
    { echo "the $pic PIC on the USB test bed does not hold the program's image" >&2; exit 1; }
done
echo "Installed program updated the instrument on the USB test bed through libftdi1"
