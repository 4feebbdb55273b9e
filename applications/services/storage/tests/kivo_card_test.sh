#!/bin/sh
# kivo-card end to end: layout, put a host folder, list, fetch it back byte for byte, and check
# the external partition with exFAT's own checker.
set -eu
tool="$1"
work=$(mktemp -d /tmp/kivo_card_XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/host/sub"
echo hello > "$work/host/a.txt"
head -c 300000 /dev/urandom > "$work/host/sub/random.bin"

if "$tool" --state "$work/state" ls 2>/dev/null; then echo "ls without a card must fail"; exit 1; fi
"$tool" --state "$work/state" --sectors 1228800 layout
"$tool" --state "$work/state" put "$work/host" /ext/apps_assets/test
"$tool" --state "$work/state" ls -r /ext > "$work/list.txt"
grep -qx '\[F\] /ext/apps_assets/test/sub/random.bin 300000' "$work/list.txt"
grep -qx '\[F\] /ext/apps_assets/test/a.txt 6' "$work/list.txt"
"$tool" --state "$work/state" get /ext/apps_assets/test/sub/random.bin "$work/back.bin"
cmp "$work/back.bin" "$work/host/sub/random.bin"
if "$tool" --state "$work/state" get /ext/missing "$work/x" 2>/dev/null; then echo "get of a missing file must fail"; exit 1; fi
"$tool" --state "$work/state" info | grep -q '^/ext: EXFAT, label "Korvane SD"'

first=$(od -An -tu4 -j 470 -N4 "$work/state/sd.img" | tr -d ' ')
count=$(od -An -tu4 -j 474 -N4 "$work/state/sd.img" | tr -d ' ')
dd if="$work/state/sd.img" of="$work/ext.img" bs=512 skip="$first" count="$count" conv=sparse status=none
fsck.exfat -n "$work/ext.img"
