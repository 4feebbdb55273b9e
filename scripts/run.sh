#!/usr/bin/env bash
# Installs what is missing, builds, and runs the firmware on the virtual board.
# Arguments are passed to the simulator (see build/kivo-sim --help).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" build
# A new state folder gets an SD card with the device's layout, so everything works at once.
exec "$root/build/kivo-sim" --card-layout "$@"
