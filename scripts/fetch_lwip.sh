#!/bin/sh
# Fetches lwIP's Debian source package into third_party_src/lwip (outside git, never committed).
# Idempotent: returns at once when the sources are already there.
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
dest="$root/third_party_src/lwip"
if [ -f "$dest/src/Filelists.cmake" ]; then
    exit 0
fi
sudo_cmd=""
if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi

# apt-get source needs a deb-src entry: add one as a copy of the Debian sources entry.
src_list=/etc/apt/sources.list.d/debian-src.sources
if [ -f /etc/apt/sources.list.d/debian.sources ] && [ ! -f "$src_list" ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $sudo_cmd tee "$src_list" >/dev/null
    $sudo_cmd apt-get update -qq
elif [ ! -f "$src_list" ] && ! grep -qs '^deb-src' /etc/apt/sources.list; then
    grep -s '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' | $sudo_cmd tee -a /etc/apt/sources.list >/dev/null
    $sudo_cmd apt-get update -qq
fi
command -v dpkg-source >/dev/null || $sudo_cmd apt-get install -y -qq dpkg-dev

work="$root/third_party_src/.lwip-fetch"
rm -rf "$work"
mkdir -p "$work"
(cd "$work" && apt-get source -qq lwip)
unpacked="$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'lwip-*' | head -n 1)"
if [ -z "$unpacked" ] || [ ! -f "$unpacked/src/Filelists.cmake" ]; then
    echo "fetch_lwip: unpacked sources not found" >&2
    exit 1
fi
rm -rf "$dest"
mv "$unpacked" "$dest"
rm -rf "$work"
echo "fetch_lwip: lwIP sources in $dest"
