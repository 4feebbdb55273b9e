#!/bin/sh
# kivo-card end to end: layout, put a host folder, list, fetch it back byte for byte, and check
# the external partition with exFAT's own checker.
set -eu
tool="$1"
work=$(mktemp -d /tmp/kivo_card_XXXXXX)
trap 'rm -rf "$work"' EXIT
# exfat_entry IMAGE ACTION ARGS [--offset SECTOR]: finds a file's exFAT entry set by its name (up
# to 15 characters, in one name entry) and, for "size NAME BYTES", sets its data length, or for
# "loop FOLDER PARENT", points the folder at its parent's clusters; the set checksum is fixed.
exfat_entry() {
python3 - "$@" <<'EOF'
import mmap, struct, sys
path, action, *args = sys.argv[1:]
offset = 0
if '--offset' in args:
    i = args.index('--offset'); offset = int(args[i + 1]) * 512; del args[i:i + 2]
with open(path, 'r+b') as f:
    m = mmap.mmap(f.fileno(), 0)
    def find(name):
        ent = b'\xc1\x00' + name.encode('utf-16le')
        ent += bytes(32 - len(ent))
        pos = m.find(ent, offset)
        while pos >= 0 and ((pos - offset) % 32 or m[pos - 32] != 0xC0 or m[pos - 64] != 0x85):
            pos = m.find(ent, pos + 1)
        if pos < 0:
            sys.exit('no exFAT entry named ' + name)
        return pos - 64
    def fix(file):
        s = 0
        for i in range((m[file + 1] + 1) * 32):
            if i not in (2, 3):
                s = (((s & 1) << 15) + (s >> 1) + m[file + i]) & 0xFFFF
        m[file + 2:file + 4] = struct.pack('<H', s)
    if action == 'find':
        find(args[0])
    elif action == 'size':
        file = find(args[0]); stream = file + 32
        m[stream + 8:stream + 16] = m[stream + 24:stream + 32] = struct.pack('<Q', int(args[1]))
        fix(file)
    elif action == 'loop':
        sub = find(args[0]) + 32; parent = find(args[1]) + 32
        m[sub + 1] = m[parent + 1]
        m[sub + 8:sub + 16] = m[parent + 8:parent + 16]
        m[sub + 20:sub + 32] = m[parent + 20:parent + 32]
        fix(sub - 32)
    m.flush()
EOF
}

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

# Host names are UTF-8; the card holds them as long names (UTF-16 on exFAT).
printf 'bonjour' > "$work/café.txt"
"$tool" --state "$work/state" put "$work/café.txt" /ext/café.txt
"$tool" --state "$work/state" ls /ext | grep -qx '\[F\] /ext/café.txt 7'
"$tool" --state "$work/state" get /ext/café.txt "$work/back.txt"
cmp "$work/back.txt" "$work/café.txt"
if "$tool" --state "$work/state" put "$work/café.txt" "/ext/日本.txt" 2> "$work/err.txt"; then echo "a name outside code page 437 must be refused"; exit 1; fi
grep -q 'code page 437' "$work/err.txt"

first=$(od -An -tu4 -j 470 -N4 "$work/state/sd.img" | tr -d ' ')
count=$(od -An -tu4 -j 474 -N4 "$work/state/sd.img" | tr -d ' ')
dd if="$work/state/sd.img" of="$work/ext.img" bs=512 skip="$first" count="$count" conv=sparse status=none
fsck.exfat -n "$work/ext.img"
exfat_entry "$work/ext.img" find café.txt

# Damaged cards: each failure ends the command with an error, never in a run-away read or walk.
patch() { exfat_entry "$work/state/sd.img" "$@" --offset "$first"; }
patch size a.txt 4611686018427387904                 # 2^62 bytes
rc=0; timeout 30 "$tool" --state "$work/state" get /ext/apps_assets/test/a.txt "$work/x" || rc=$?
[ "$rc" = 1 ] || { echo "get of a 2^62-byte file must end with status 1, got $rc"; exit 1; }
[ ! -s "$work/x" ] || { echo "get of a 2^62-byte file streamed $(stat -c %s "$work/x") bytes"; exit 1; }
patch loop sub test                                  # the folder "sub" leads back to "test"
rc=0; timeout 30 "$tool" --state "$work/state" ls -r /ext > "$work/list2.txt" 2> "$work/err.txt" || rc=$?
[ "$rc" = 1 ] || { echo "ls -r of a looping folder must end with status 1, got $rc"; exit 1; }
grep -q 'internal error' "$work/err.txt" || { cat "$work/err.txt"; exit 1; }
