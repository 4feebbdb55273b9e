#!/usr/bin/env bash
# Requests per second of the library on lwIP, through the test program's user-mode network:
# wrk with 8 connections on a small reply (keep-alive), against the same reply from a raw-API
# responder on the same stack and cable that parses nothing (the reference), and a 1 MiB file.
# Usage: httpd_wrk.sh BUILD_DIR [seconds]
set -euo pipefail
build="$1"
seconds="${2:-10}"
server="$build/lib/httpd/bench/httpd_bench_server"
out="$(mktemp)"
"$server" > "$out" 2>/dev/null &
pid=$!
root=""
trap 'kill $pid 2>/dev/null; rm -f "$out"; [ -n "$root" ] && rm -rf "$root"' EXIT
for _ in $(seq 50); do grep -q '^port' "$out" && break; sleep 0.1; done
read -r _ port _ reference _ root < "$out"
mkdir -p "$root/files"
head -c 1048576 /dev/urandom > "$root/files/big.bin"
until curl -sf "http://127.0.0.1:$port/hello" > /dev/null; do sleep 0.2; done
echo "== GET /hello, 8 connections, ${seconds}s"
wrk -t 2 -c 8 -d "${seconds}s" "http://127.0.0.1:$port/hello" | grep -E "Requests/sec|Transfer/sec|Latency|Socket errors|Non-2xx" || true
echo "== reference: fixed reply from lwIP's raw API, 8 connections, ${seconds}s"
wrk -t 2 -c 8 -d "${seconds}s" "http://127.0.0.1:$reference/hello" | grep -E "Requests/sec|Latency|Socket errors" || true
echo "== GET 1 MiB file, 2 connections, ${seconds}s"
wrk -t 1 -c 2 -d "${seconds}s" "http://127.0.0.1:$port/files/big.bin" | grep -E "Requests/sec|Transfer/sec|Socket errors|Non-2xx" || true
