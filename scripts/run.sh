#!/usr/bin/env bash
# Installs what is missing, builds, and runs the firmware on the virtual board.
# Arguments are passed to the simulator (see build/kivo-sim --help).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" build
exec "$root/build/kivo-sim" "$@"
