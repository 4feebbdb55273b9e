#!/bin/sh
# Instructions and heap blocks per frame of every benchmark case, from one run under callgrind.
# usage: callgrind_report.sh path/to/gui_toolkit_benchmark [frames]
set -eu
bench=${1:?usage: $0 gui_toolkit_benchmark [frames]}
frames=${2:-100}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
valgrind --tool=callgrind --collect-atstart=no --dump-instr=no --dump-line=no \
    --callgrind-out-file="$out/cg.%p" "$bench" --report "$frames" >"$out/report.txt" 2>"$out/valgrind.txt"
# What the program prints before its table (the Cortex-M33 sizes), then the figures.
sed '/^case /,$d' "$out/report.txt"
printf '%-6s %16s %18s\n' case "instructions/frame" "heap blocks/frame"
for f in "$out"/cg.*.*; do
    desc=$(sed -n 's/^desc: Trigger: Client Request: //p' "$f")
    name=${desc%/*}
    n=${desc#*/}
    total=$(sed -n 's/^totals: //p' "$f" | awk '{print $1}')
    [ -n "$total" ] || total=$(sed -n 's/^summary: //p' "$f" | awk '{print $1}')
    blocks=$(awk -v c="$name" '$1 == c {print $2}' "$out/report.txt")
    printf '%-6s %16d %18s\n' "$name" $((total / n)) "$blocks"
done
