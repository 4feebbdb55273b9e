#!/bin/sh
# Runs the whole storage test program on one kept card image, then checks both partitions with
# exFAT's own checker (each partition cut out of the image by its table entry). The run leaves
# files on both partitions, so the check also sees real content.
set -eu
test_program="$1"
work=$(mktemp -d /tmp/storage_fsck_XXXXXX)
trap 'rm -rf "$work"' EXIT
STORAGE_TEST_IMAGE="$work/sd.img" "$test_program" --gtest_brief=1 > "$work/run.log" 2>&1 || { cat "$work/run.log"; exit 1; }
for index in 0 1; do
    entry=$((446 + 16 * index))
    first=$(od -An -tu4 -j $((entry + 8)) -N4 "$work/sd.img" | tr -d ' ')
    count=$(od -An -tu4 -j $((entry + 12)) -N4 "$work/sd.img" | tr -d ' ')
    dd if="$work/sd.img" of="$work/part.img" bs=512 skip="$first" count="$count" conv=sparse status=none
    report=$(fsck.exfat -n "$work/part.img")
    echo "partition $((index + 1)): $report"
    case "$report" in
        *"clean. directories "*", files 0"*) echo "no files on partition $((index + 1))"; exit 1 ;;
        *"clean."*) ;;
        *) exit 1 ;;
    esac
    rm -f "$work/part.img"
done
