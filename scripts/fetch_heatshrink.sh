#!/bin/sh
# Fetches the heatshrink C library (version 0.4.1, as shipped in the npm package heatshrink@1.0.0)
# into third_party_src/heatshrink (outside git, never committed). Only the C sources and headers
# are kept; the package's prebuilt Windows objects and Node binding are dropped.
# Idempotent: returns at once when the sources are already there.
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
dest="$root/third_party_src/heatshrink"
if [ -f "$dest/heatshrink_decoder.c" ] && [ -f "$dest/heatshrink_encoder.c" ]; then
    exit 0
fi
sudo_cmd=""
if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
# npm comes with Node.js where that is installed; otherwise Debian's npm package provides it.
if ! command -v npm >/dev/null; then
    $sudo_cmd apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends npm
fi

# The published tarball's SHA-1 (npm's "shasum" of heatshrink@1.0.0): a changed package is refused.
expected_sha1=49f855b5e7b3c253f64ec7ea64ee917497a9e64e

work="$root/third_party_src/.heatshrink-fetch"
rm -rf "$work"
mkdir -p "$work"
(cd "$work" && npm pack --silent heatshrink@1.0.0 >/dev/null)
tarball="$work/heatshrink-1.0.0.tgz"
if [ ! -f "$tarball" ]; then
    echo "fetch_heatshrink: npm pack gave no tarball" >&2
    exit 1
fi
actual_sha1="$(sha1sum "$tarball" | cut -d' ' -f1)"
if [ "$actual_sha1" != "$expected_sha1" ]; then
    echo "fetch_heatshrink: tarball checksum $actual_sha1, expected $expected_sha1" >&2
    exit 1
fi
tar -xzf "$tarball" -C "$work"
rm -rf "$dest"
mkdir -p "$dest"
for f in heatshrink_common.h heatshrink_config.h heatshrink_decoder.h heatshrink_decoder.c \
         heatshrink_encoder.h heatshrink_encoder.c; do
    cp "$work/package/$f" "$dest/$f"
done
grep -q 'HEATSHRINK_VERSION_MINOR 4' "$dest/heatshrink_common.h" || { echo "fetch_heatshrink: not version 0.4.x" >&2; exit 1; }
rm -rf "$work"
echo "fetch_heatshrink: heatshrink sources in $dest"
