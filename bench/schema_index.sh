#!/usr/bin/env bash
# The schema index over the binary's stdio transport: a build of 1,000 tables
# × 12 columns (full, then unchanged through the fast path), and a load + save
# of a 1,000-table index whose every table and column carries a 768-wide
# vector (an update with no changes: load, graph, save), beside `jq -c .` of
# the same file. Run from the repository's root after scripts/build.sh;
# figures go to docs/performance.md.
set -euo pipefail
binary=${QUORVEL_BINARY:-build/src/quorvel}
runs=${RUNS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

PYTHONPATH=bench/support python3 - "$binary" "$work" "$runs" <<'PY'
import base64, json, os, random, struct, subprocess, sys
from quorvel_stdio import QuorvelStdio, column, median_ms, timed

binary, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
quorvel = QuorvelStdio(binary, work)
call = quorvel.call

def table(t):
    fks = [] if t == 0 else [{"name": f"fk{t}", "columns": ["c1"], "referencedSchema": "public",
                              "referencedTable": f"t{t - 1}", "referencedColumns": ["id"]}]
    return {"schema": "public", "name": f"t{t}", "tableType": "BASE TABLE",
            "columns": [column(c) for c in range(12)], "foreignKeys": fks}

payload = {"connectionId": "bench", "dbType": "postgresql", "database": "d", "tables": [table(t) for t in range(1000)]}
full, fast = [], []
for run in range(runs):
    payload["database"] = f"d{run}"  # a new identity: every entry merged, index saved
    full.append(timed(lambda: call("ai_schema_index_build", {"payload": payload})))
    fast.append(timed(lambda: call("ai_schema_index_build", {"payload": payload})))

# Vectors on every table and column, written into the file the build made.
index_path = quorvel.index_path("bench")
with open(index_path) as f:
    index = json.load(f)
rng = random.Random(1)
def vector():
    return "f16:" + base64.b64encode(struct.pack("<768e", *[rng.uniform(-1, 1) for _ in range(768)])).decode()
for entry in index["tables"].values():
    entry["embedding"] = vector()
    entry["columnEmbeddings"] = {col["name"]: vector() for col in entry["columns"]}
with open(index_path, "w") as f:
    json.dump(index, f, separators=(",", ":"))
size_mb = os.path.getsize(index_path) / 1e6

load_save, jq = [], []
for run in range(runs):
    os.utime(index_path)  # a changed file: the load reads it again
    load_save.append(timed(lambda: call("ai_schema_index_update",
                                        {"request": {"connectionId": "bench", "changes": [], "tables": []}})))
    jq.append(timed(lambda: subprocess.run(["jq", "-c", ".", index_path], stdout=subprocess.DEVNULL, check=True)))
quorvel.close()

print(f"| build of 1,000 tables × 12 columns, full (new database name, every entry merged and saved) | {median_ms(full)} |")
print(f"| the same build again, unchanged (fast path, nothing written) | {median_ms(fast)} |")
print(f"| load + save of a 1,000-table index with 768-wide vectors on every table and column ({size_mb:.1f} MB; an update with no changes) | {median_ms(load_save)} |")
print(f"| `jq -c .` of the same file | {median_ms(jq)} |")
PY
