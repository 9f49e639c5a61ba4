#!/usr/bin/env bash
# Fetches SheetJS (npm package xlsx 0.18.5), which the workbook tests use to
# write an xlsb file, into a cache folder outside the checkout, checks its
# checksum and unpacks it. Its install scripts are never run: the tests only
# load its xlsx.js with node. Prints the unpacked folder on standard output.
# Idempotent.
set -euo pipefail

version=0.18.5
sha256=5b23e25faa2472e50679e5f6ee52fced3ae4c4b1e46e8dfebb221c59747461ee
cache=${QUORVEL_NPM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvel/npm}
unpacked=$cache/xlsx-$version

if [[ ! -f $unpacked/package/xlsx.js ]]; then
  tarball=$("$(dirname "$0")/npm_pack_checked.sh" xlsx "$version" sha256 "$sha256")
  rm -rf "$unpacked"
  mkdir -p "$unpacked"
  tar -xzf "$tarball" -C "$unpacked"
fi
echo "$unpacked/package"
