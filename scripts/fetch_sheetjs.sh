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
tarball=$cache/xlsx-$version.tgz
unpacked=$cache/xlsx-$version

if [[ ! -f $unpacked/package/xlsx.js ]]; then
  command -v npm >/dev/null || { echo "fetch_sheetjs: npm is needed" >&2; exit 1; }
  mkdir -p "$cache"
  if [[ ! -f $tarball ]]; then
    echo "fetch_sheetjs: npm pack xlsx@$version into $cache" >&2
    (cd "$cache" && npm pack --ignore-scripts "xlsx@$version" >/dev/null)
  fi
  if ! echo "$sha256  $tarball" | sha256sum --check --status; then
    echo "fetch_sheetjs: checksum mismatch for $tarball" >&2
    rm -f "$tarball"
    exit 1
  fi
  rm -rf "$unpacked"
  mkdir -p "$unpacked"
  tar -xzf "$tarball" -C "$unpacked"
fi
echo "$unpacked/package"
