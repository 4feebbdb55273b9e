#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build, then the
# AddressSanitizer + UndefinedBehaviorSanitizer build.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
jobs="$(nproc)"
"$root/scripts/build.sh" build
(cd "$root/build" && ctest --output-on-failure -j"$jobs")
"$root/scripts/build.sh" build-asan -DKIVO_SANITIZE=ON -DKIVO_BENCHMARKS=OFF
(cd "$root/build-asan" && ctest --output-on-failure -j"$jobs")
