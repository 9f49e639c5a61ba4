#!/usr/bin/env bash
# Configures and builds everything into build/ (or $QUORVEL_BUILD_DIR).
# Usage: scripts/build.sh [-D<option>=<value>...]
# The folder is configured when it is new or when options are given (cmake
# keeps them in the folder's cache, so later plain builds keep them too).
# Compiles go through ccache when it is installed (cmake/QuorvelCompilerLauncher.cmake).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${QUORVEL_BUILD_DIR:-build}
if [[ ! -f "$build_dir/build.ninja" || $# -gt 0 ]]; then
  echo "build: configuring $build_dir $*"
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
fi
echo "build: building $build_dir"
cmake --build "$build_dir"
