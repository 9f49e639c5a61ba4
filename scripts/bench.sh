#!/usr/bin/env bash
# Builds quorvel and the benchmark programs (nothing else), runs every
# benchmark program, then the end-to-end comparison scripts under bench/
# (each prints its own table).
set -euo pipefail
cd "$(dirname "$0")/.."
# The benchmarks link the tests' fakes, and compare with the test servers'
# client tools.
scripts/install.sh build test bench >&2
scripts/build.sh -DQUORVEL_BUILD_BENCHMARKS=ON quorvel quorvel_benchmarks >&2
build_dir=${QUORVEL_BUILD_DIR:-build}
for program in "$build_dir"/bench/quorvel_*_bench; do
  echo "== $(basename "$program")"
  "$program" "$@"
done
for script in bench/*.sh; do
  [[ -e "$script" ]] || continue
  echo "== $script"
  QUORVEL_BUILD_DIR="$build_dir" bash "$script"
done
