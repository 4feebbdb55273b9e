#!/usr/bin/env bash
# build.sh [DIR] [cmake options...]: configures and builds one build tree (default: build).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:-build}"; shift || true
cmake -S "$root" -B "$root/$dir" -DCMAKE_BUILD_TYPE=Debug "$@" >/dev/null
cmake --build "$root/$dir" -j"$(nproc)"
