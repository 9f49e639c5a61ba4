#!/usr/bin/env bash
# Runs bench/query_cancel_stress_bench on the test servers named by
# QUORVEL_TEST_PG_* / QUORVEL_TEST_MY_*, or on its own servers started with
# scripts/servers/*.sh (stopped at the end). Exits non-zero when a burst did
# not hold (a call answered twice or never, or more than five sessions).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${QUORVEL_BUILD_DIR:-build}

source bench/support/test_servers.sh

cmake --build "$build_dir" --target quorvel_query_cancel_stress_bench
"$build_dir/bench/quorvel_query_cancel_stress_bench"
