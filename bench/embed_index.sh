#!/usr/bin/env bash
# A 1,000-table index embedded from nothing by repeated calls of the
# embedding command (quorvel_embed_index_bench), on a generated model of the
# shipped model's shape (12 layers, width 768, 12 heads, vocabulary 30,522;
# random weights, so the runner's cost is that of the real model). Prints the runner's
# share and the share outside it; the goal is under 20% outside. Run from
# the repository's root after scripts/build.sh; figures go to
# docs/performance.md.
set -euo pipefail
build=${QUORVEL_BUILD_DIR:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --build "$build" --target quorvel_embed_index_bench >&2
/usr/bin/python3 tests/embeddings/make_embedding_model.py bert --layers 12 --width 768 --heads 12 "$work/cache" >/dev/null
QUORVEL_BENCH_MODEL_CACHE="$work/cache" "$build/bench/quorvel_embed_index_bench"
