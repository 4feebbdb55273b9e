#!/usr/bin/env bash
# Builds the libFuzzer target with clang and runs it for a while on the corpus.
#   lib/fat/fuzz/run_fuzz.sh [seconds=60] [build dir=build-fuzz]
# Needs clang (14) and libclang-rt-14-dev. Crashes are written to the build dir.
# FAT_FUZZ_OUT=DIR keeps the inputs found (for refreshing fuzz/corpus).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
secs="${1:-60}"
bdir="${2:-$root/build-fuzz}"
cc="$(command -v clang-14 || command -v clang)"
cxx="$(command -v clang++-14 || command -v clang++)"
cmake -S "$root" -B "$bdir" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DFAT_FUZZ=ON \
  -DKIVO_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$bdir" --target fat_fuzz -j2 >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for f in "$here"/corpus/*.img.gz; do gzip -dc "$f" > "$work/$(basename "$f" .gz)"; done
cp "$here"/corpus/*.kfz "$work"/
cd "$bdir"
# New inputs go to $FAT_FUZZ_OUT when set (kept), else to a temporary folder.
out="${FAT_FUZZ_OUT:-$work}"
mkdir -p "$out"
./lib/fat/fat_fuzz -max_len=300000 -max_total_time="$secs" -rss_limit_mb=4096 -print_final_stats=1 "$out" "$work"
