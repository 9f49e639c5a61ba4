#!/usr/bin/env bash
# Reading an index's knowledge over the binary's stdio transport: the packets
# of six tables and the whole relation graph of a 1,000-table index whose
# every table carries enrichment (table and column notes) and a column
# profile, beside `jq -c .graph` of the same index.json. Run from the
# repository's root after scripts/build.sh; figures go to
# docs/performance.md.
set -euo pipefail
binary=${QUORVEL_BINARY:-build/src/quorvel}
runs=${RUNS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

PYTHONPATH=bench/support python3 - "$binary" "$work" "$runs" <<'PY'
import json, os, subprocess, sys
from quorvel_stdio import QuorvelStdio, column, median_ms, timed

binary, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
quorvel = QuorvelStdio(binary, work)
call = quorvel.call

def table(t):
    # Each table refers to the one before it and to every tenth table, so
    # that some tables have many neighbours.
    fks = [] if t == 0 else [{"name": f"fk{t}", "columns": ["c1"], "referencedSchema": "public",
                              "referencedTable": f"t{t - 1}", "referencedColumns": ["id"]}]
    if t % 10:
        fks.append({"name": f"hub{t}", "columns": ["c5"], "referencedSchema": "public",
                    "referencedTable": f"t{t - t % 10}", "referencedColumns": ["id"]})
    return {"schema": "public", "name": f"t{t}", "tableType": "BASE TABLE",
            "columns": [column(c) for c in range(12)], "foreignKeys": fks}

call("ai_schema_index_build", {"payload": {"connectionId": "bench", "dbType": "postgresql", "database": "d",
                                           "tables": [table(t) for t in range(1000)]}})
index_path = quorvel.index_path("bench")
with open(index_path) as f:
    index = json.load(f)
for key, entry in index["tables"].items():
    entry["enrichment"] = {
        "description": f"Business records of {key}, " + "with a long explanation " * 10,
        "purpose": "analysis", "aliases": ["a", "b", "c", "d", "e"], "keywords": ["k1", "k2", "k3", "k4", "k5"],
        "entityKind": "transaction", "concepts": ["revenue", "volume"],
        "columns": {col["name"]: {"description": f"Column {col['name']} of {key}", "aliases": ["x", "y", "z"],
                                  "role": "measure" if col["dataType"].startswith("numeric") else "dimension",
                                  "concepts": ["revenue"], "aggregations": ["SUM", "AVG"]}
                    for col in entry["columns"]}}
    entry["profile"] = {"table": key, "rowCount": 100000, "measuredAt": "2026-12-01T00:00:00Z",
                        "columns": [{"column": col["name"], "nullRate": 0.1, "distinctCount": 500,
                                     "min": "1", "max": "999", "avg": 12.5,
                                     "domain": {"values": ["a", "b", "c"], "truncated": False}}
                                    for col in entry["columns"]]}
with open(index_path, "w") as f:
    json.dump(index, f, separators=(",", ":"))
size_mb = os.path.getsize(index_path) / 1e6

names = ["public.t10", "t20", "PUBLIC.T30", "public.t455", "public.t999", "public.t0"]
request = {"request": {"connectionId": "bench", "tables": names}}
first_packets = timed(lambda: call("ai_schema_table_packets", request))  # loads and caches the index
packets = [timed(lambda: call("ai_schema_table_packets", request)) for _ in range(runs * 20)]
graph, jq = [], []
for run in range(runs):
    graph.append(timed(lambda: call("ai_schema_graph", {"connectionId": "bench"})))
    jq.append(timed(lambda: subprocess.run(["jq", "-c", ".graph", index_path], stdout=subprocess.DEVNULL, check=True)))
quorvel.close()

print(f"| packets of six tables, first call (loads the {size_mb:.1f} MB index) | {first_packets:.1f} ms |")
print(f"| packets of six tables, index cached (median of {len(packets)}) | {median_ms(packets, 2)} |")
print(f"| `ai_schema_graph` of the 1,000-table index (median of {runs}) | {median_ms(graph, 2)} |")
print(f"| `jq -c .graph` of the same index.json (median of {runs}) | {median_ms(jq, 2)} |")
PY
