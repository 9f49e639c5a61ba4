#!/usr/bin/env bash
# Packs the npm package `name@version` into the npm cache folder outside the
# checkout unless its tarball is already there, never running its scripts,
# and checks the tarball against its pinned checksum (sha256 or sha512); a
# tarball that does not match is deleted. Prints the tarball's path.
set -euo pipefail

name=$1
version=$2
algorithm=$3
checksum=$4
cache=${QUORVEL_NPM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvel/npm}
tarball=$cache/$name-$version.tgz

mkdir -p "$cache"
if [[ ! -f $tarball ]]; then
  command -v npm >/dev/null || { echo "npm_pack_checked: npm is needed" >&2; exit 1; }
  echo "npm_pack_checked: npm pack $name@$version into $cache" >&2
  (cd "$cache" && npm pack --ignore-scripts "$name@$version" >/dev/null)
fi
if ! echo "$checksum  $tarball" | "${algorithm}sum" --check --status; then
  echo "npm_pack_checked: checksum mismatch for $tarball" >&2
  rm -f "$tarball"
  exit 1
fi
echo "$tarball"
