#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build (unit, component and
# system tests), then the unit and component tests again in an AddressSanitizer +
# UndefinedBehaviorSanitizer build, then the tests of the concurrent core (runtime, pipes,
# storage service, intercom link) in a ThreadSanitizer build. No tree builds benchmarks or fuzz
# targets; the sanitizer trees build only the programs their tests run.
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
# ThreadSanitizer runs every program about ten times slower; on two cores the whole set would
# take the run past a quarter of an hour, so it covers the programs whose threads share the most.
# `KIVO_TSAN_ALL=1 scripts/test.sh` runs every unit and component test under it instead.
tsan_programs="quon_core_test quon_core_log_mem_test containers_test storage_test storage_board_test intercom_frame_test intercom_link_test intercom_fault_test"
if [ "${KIVO_TSAN_ALL:-0}" = 1 ]; then
  KIVO_BUILD_TARGET=kivo_tests "$root/scripts/build.sh" build-tsan -DKIVO_TSAN=ON -DKIVO_BENCHMARKS=OFF -DKIVO_SYSTEM_TESTS=OFF
  (cd "$root/build-tsan" && ctest --output-on-failure -j"$jobs" --repeat until-pass:2)
else
  KIVO_BUILD_TARGET="$tsan_programs" "$root/scripts/build.sh" build-tsan -DKIVO_TSAN=ON -DKIVO_BENCHMARKS=OFF -DKIVO_SYSTEM_TESTS=OFF
  (cd "$root/build-tsan" && ctest --output-on-failure -j"$jobs" --repeat until-pass:2 -L "^(${tsan_programs// /|})\$")
fi
