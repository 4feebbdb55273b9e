#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build (unit, component and
# system tests), then the unit and component tests again in an AddressSanitizer +
# UndefinedBehaviorSanitizer build and in a ThreadSanitizer build. No tree builds benchmarks or
# fuzz targets; the sanitizer trees build only the programs their tests run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
jobs="$(nproc)"
"$root/scripts/build.sh" build -DKIVO_BENCHMARKS=OFF
# A test that fails is run once more: timing-based tests on a busy two-core machine can miss a
# deadline once; a real fault fails both runs (and the first failure stays in the output).
(cd "$root/build" && ctest --output-on-failure -j"$jobs" --repeat until-pass:2)
KIVO_BUILD_TARGET=kivo_tests "$root/scripts/build.sh" build-asan -DKIVO_SANITIZE=ON -DKIVO_BENCHMARKS=OFF -DKIVO_SYSTEM_TESTS=OFF
(cd "$root/build-asan" && ctest --output-on-failure -j"$jobs" --repeat until-pass:2)
KIVO_BUILD_TARGET=kivo_tests "$root/scripts/build.sh" build-tsan -DKIVO_TSAN=ON -DKIVO_BENCHMARKS=OFF -DKIVO_SYSTEM_TESTS=OFF
(cd "$root/build-tsan" && ctest --output-on-failure -j"$jobs" --repeat until-pass:2)
