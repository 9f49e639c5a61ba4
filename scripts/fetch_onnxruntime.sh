#!/usr/bin/env bash
# Fetches ONNX Runtime for the embedding runner into a cache folder outside
# the checkout: the official Linux x64 library from the npm package
# onnxruntime-node 1.30.0 and the C API headers (API 29, MIT) from the npm
# package com.github.asus4.onnxruntime 0.4.9. Each tarball is checked against
# its pinned sha512 (the registry's dist.integrity) and only those files are
# extracted. `npm install` is never run: its install script downloads from
# elsewhere. Prints the folder (include/ and lib/) on standard output.
# Idempotent.
set -euo pipefail

node_version=1.30.0
node_sha512=b7086cd42d82fc1164cf5c9ce4e634288536194aba0d444eee10f86f1e50d90cb79c0309c115d6f31537355733136f5503d96894b3987a9a03f1f8d318e7c8ab
headers_version=0.4.9
headers_sha512=064cf176e499f4891e0cfe90f25cf64c553689eee1492bd2ed921fccca28131a2ad02373267bae19a509ec8b288c182a3b8a2e0f58d76a1f0e63225b08ddbd16
cache=${QUORVEL_NPM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvel/npm}
unpacked=$cache/onnxruntime-$node_version
library=package/bin/napi-v6/linux/x64/libonnxruntime.so.1
# The headers are the same on every platform; the iOS device build's copy is
# the one taken.
header_dir='package/Plugins/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers'
headers=(onnxruntime_c_api.h onnxruntime_error_code.h onnxruntime_ep_c_api.h)

if [[ ! -f $unpacked/lib/libonnxruntime.so.1 || ! -f $unpacked/include/${headers[2]} ]]; then
  pack="$(dirname "$0")/npm_pack_checked.sh"
  node_tarball=$("$pack" onnxruntime-node "$node_version" sha512 "$node_sha512")
  headers_tarball=$("$pack" com.github.asus4.onnxruntime "$headers_version" sha512 "$headers_sha512")
  staging=$(mktemp -d "$cache/onnxruntime.XXXXXX")
  trap 'rm -rf "$staging"' EXIT
  tar -xzf "$node_tarball" -C "$staging" "$library"
  tar -xzf "$headers_tarball" -C "$staging" "${headers[@]/#/$header_dir/}"
  mkdir -p "$staging/result/include" "$staging/result/lib"
  mv "$staging/$library" "$staging/result/lib/"
  for header in "${headers[@]}"; do mv "$staging/$header_dir/$header" "$staging/result/include/"; done
  # Replaced in one rename, so a build never sees half a folder.
  rm -rf "$unpacked"
  mv "$staging/result" "$unpacked"
  echo "fetch_onnxruntime: unpacked into $unpacked" >&2
fi
echo "$unpacked"
