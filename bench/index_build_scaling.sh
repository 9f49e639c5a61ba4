#!/usr/bin/env bash
# `ai_schema_index_build` over the binary's stdio transport beside `jq -c .`
# of the same payload, pairs alternated, median of PAIRS (default 5): 2,000
# tables of 12 and of 22 columns whose names link tables the way real schemas
# do ("customer_id", "CustomerId", "id_customer"), then the build alone at
# 250 to 4,000 tables, the sizes taking turns, to show how it grows. Every build uses a new database
# name, so every entry is merged and the index saved. Run from the
# repository's root; figures go to docs/performance.md.
set -euo pipefail
binary=${QUORVEL_BINARY:-${QUORVEL_BUILD_DIR:-build}/src/quorvel}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

PYTHONPATH=bench/support python3 - "$binary" "$work" "${PAIRS:-5}" <<'PY'
import json, subprocess, sys
from pairs import Quorvel, alternate, median, row, timed_ms, load_average

binary, work, pairs = sys.argv[1], sys.argv[2], int(sys.argv[3])
app = Quorvel(binary, work)
builds = 0

def column(t, c):
    kinds = ["int4", "text", "numeric(12,2)", "timestamptz"]
    if c == 0:
        name = "id"
    elif c % 5 == 1:
        name = f"entity{(t * 7 + c) % (t + 1)}_id"       # links to an earlier table
    elif c % 5 == 2:
        name = f"Entity{(t * 3 + c) % (t + 1)}Id"
    elif c % 5 == 3:
        name = f"note_{c}"
    else:
        name = f"id_entity{(t + c) % (t + 1)}s"
    return {"name": name, "dataType": kinds[c % 4], "isNullable": c != 0, "isPrimaryKey": c == 0,
            "isAutoIncrement": False}

def payload(tables, columns):
    return {"connectionId": "bench", "dbType": "postgresql", "database": "d",
            "tables": [{"schema": "public", "name": f"entity{t}", "tableType": "BASE TABLE",
                        "columns": [column(t, c) for c in range(columns)], "foreignKeys": []}
                       for t in range(tables)]}

def build(body):
    global builds
    builds += 1
    body["database"] = f"d{builds}"
    return timed_ms(lambda: app.call("ai_schema_index_build", {"payload": body}))

def jq(path):
    return timed_ms(lambda: subprocess.run(["jq", "-c", ".", path], stdout=subprocess.DEVNULL, check=True))

print(f"load average at start: {load_average():.1f}")
print("| work | Quorvel | jq -c . | ratio | goal |")
print("|---|---|---|---|---|")
for columns in (12, 22):
    body = payload(2000, columns)
    path = f"{work}/payload{columns}.json"
    with open(path, "w") as f:
        json.dump({"payload": body}, f)
    ours, peer = alternate(lambda: build(body), lambda: jq(path), pairs)
    print(row(f"`ai_schema_index_build`, 2,000 tables × {columns} columns", ours, peer, 3))

print()
print("| tables (12 columns) | build, median |")
print("|---|---|")
# The sizes take turns, in alternating order, so that the load of the
# machine, which changes over a run, weighs on every size alike; built one
# size after the other, the last and largest size met a different machine.
sizes = (250, 500, 1000, 2000, 4000)
bodies = {tables: payload(tables, 12) for tables in sizes}
times = {tables: [] for tables in sizes}
for turn in range(pairs):
    for tables in (sizes if turn % 2 == 0 else reversed(sizes)):
        times[tables].append(build(bodies[tables]))
growth = {tables: median(times[tables]) for tables in sizes}
for tables in sizes:
    print(f"| {tables:,} | {growth[tables]:.1f} ms |")
print(f"4,000 tables take {growth[4000] / growth[2000]:.2f}× the time of 2,000 (goal ≤ 2.2)")
print(f"load average at end: {load_average():.1f}")
app.close()
PY
