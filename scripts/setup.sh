#!/usr/bin/env bash
# Installs every Debian package the build and the tests need, listed one per line in
# scripts/packages/*.txt. Idempotent and quick when nothing is missing.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
mapfile -t wanted < <(cat "$here"/packages/*.txt | sed -e 's/#.*//' -e 's/[[:space:]]//g' | grep -v '^$' | sort -u)
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# lwIP is built from Debian's source package; fetched once into third_party_src/ (never committed).
"$here/fetch_lwip.sh"

# The heatshrink C library comes from its npm package; fetched once into third_party_src/ (never
# committed).
"$here/fetch_heatshrink.sh"
