#!/usr/bin/env bash
# build.sh [DIR] [cmake options...]: configures and builds one build tree (default: build).
# KIVO_BUILD_TARGET in the environment builds these targets (space-separated) instead of all
# (e.g. kivo_tests).
# Uses Ninja, and ccache when it is installed: its cache lives in the user's home and survives
# between runs, and paths are made relative to the checkout so a fresh clone in another folder
# reuses what an earlier clone compiled.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:-build}"; shift || true
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
generator=()
# An existing tree keeps the generator it was made with.
if [ ! -f "$root/$dir/CMakeCache.txt" ] && command -v ninja >/dev/null; then
  generator=(-G Ninja)
fi
cmake -S "$root" -B "$root/$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Debug "${launcher[@]}" "$@" >/dev/null
target=()
if [ -n "${KIVO_BUILD_TARGET:-}" ]; then read -r -a target <<<"$KIVO_BUILD_TARGET"; target=(--target "${target[@]}"); fi
cmake --build "$root/$dir" -j"$(nproc)" "${target[@]}"
