#!/usr/bin/env bash
# The embedding runner against a raw ONNX Runtime session on the same model,
# each side in a process of its own, processes alternated (runner, raw, raw,
# runner, ...), median of PAIRS (default 5) of embeddings per second: run
# back to back in one process, the second side always found the machine and
# the library warmed by the first. Run from the repository's root after
# building quorvel_embedding_runner_bench; figures go to
# docs/performance.md.
set -euo pipefail
program=${QUORVEL_BUILD_DIR:-build}/bench/quorvel_embedding_runner_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 tests/embeddings/make_embedding_model.py bert "$work/model" >/dev/null

PYTHONPATH=bench/support QUORVEL_BENCH_MODEL_DIR="$work/model" python3 - "$program" "${PAIRS:-5}" <<'PY'
import json, subprocess, sys
from pairs import median, load_average

program, pairs = sys.argv[1], int(sys.argv[2])

def per_second(name):
    out = subprocess.run([program, f"--benchmark_filter=^{name}(/|$)", "--benchmark_format=json"],
                         capture_output=True, text=True, check=True).stdout
    return json.loads(out)["benchmarks"][0]["items_per_second"]

runner, raw = [], []
print(f"load average at start: {load_average():.1f}")
for pair in range(pairs):
    order = (("BM_RunnerEmbed", runner), ("BM_RawSessionRun", raw))
    for name, samples in (order if pair % 2 == 0 else order[::-1]):
        samples.append(per_second(name))
ratio = median(runner) / median(raw)
print("| work | runner | raw session | runner / raw | goal |")
print("|---|---|---|---|---|")
print(f"| embeddings per second, batches of four table documents | {median(runner):.1f}/s | {median(raw):.1f}/s | "
      f"{ratio:.2f} | ≥ 0.9{' met' if ratio >= 0.9 else ' missed'} |")
print(f"load average at end: {load_average():.1f}")
PY
