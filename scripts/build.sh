#!/usr/bin/env bash
# Configures and builds into build/ (or $QUORVEL_BUILD_DIR).
# Usage: scripts/build.sh [-D<option>=<value>...] [<target>...]
# With no target everything the folder declares is built (quorvel and its
# libraries, and the test programs of a folder configured with
# -DQUORVEL_BUILD_TESTS=ON); with targets, only those and what they link. The folder is configured when it is new or when options are given
# (cmake keeps them in the folder's cache, so later plain builds keep them
# too). Compiles go through ccache when it is installed
# (cmake/QuorvelCompilerLauncher.cmake).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${QUORVEL_BUILD_DIR:-build}
options=()
targets=()
for argument in "$@"; do
  if [[ $argument == -D* ]]; then options+=("$argument"); else targets+=(--target "$argument"); fi
done
if [[ ! -f "$build_dir/build.ninja" || ${#options[@]} -gt 0 ]]; then
  echo "build: configuring $build_dir ${options[*]}"
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}"
fi
echo "build: building $build_dir ${targets[*]}"
cmake --build "$build_dir" "${targets[@]}"
