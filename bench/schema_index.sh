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

python3 - "$binary" "$work" "$runs" <<'PY'
import base64, json, os, random, statistics, struct, subprocess, sys, time

binary, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
env = dict(os.environ, XDG_DATA_HOME=f"{work}/data", XDG_CONFIG_HOME=f"{work}/config", HOME=f"{work}/home")
app = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True, bufsize=1)
next_id = 0

def call(cmd, args):
    global next_id
    next_id += 1
    app.stdin.write(json.dumps({"id": next_id, "cmd": cmd, "args": args}) + "\n")
    app.stdin.flush()
    prefix = '{"id":%d,' % next_id
    while True:
        line = app.stdout.readline()
        if not line:
            raise SystemExit("the binary ended")
        if line.startswith(prefix):
            answer = json.loads(line)
            if "ok" not in answer:
                raise SystemExit(f"{cmd} failed: {line}")
            return answer["ok"]

def column(t, c):
    return {"name": "id" if c == 0 else f"c{c}", "dataType": ["int4", "text", "numeric(12,2)", "timestamptz"][c % 4],
            "isNullable": c != 0, "isPrimaryKey": c == 0, "isAutoIncrement": False}

def table(t):
    fks = [] if t == 0 else [{"name": f"fk{t}", "columns": ["c1"], "referencedSchema": "public",
                              "referencedTable": f"t{t - 1}", "referencedColumns": ["id"]}]
    return {"schema": "public", "name": f"t{t}", "tableType": "BASE TABLE",
            "columns": [column(t, c) for c in range(12)], "foreignKeys": fks}

def timed(fn):
    start = time.perf_counter()
    fn()
    return (time.perf_counter() - start) * 1000

def median_ms(samples):
    return f"{statistics.median(samples):.1f} ms"

payload = {"connectionId": "bench", "dbType": "postgresql", "database": "d", "tables": [table(t) for t in range(1000)]}
full, fast = [], []
for run in range(runs):
    payload["database"] = f"d{run}"  # a new identity: every entry merged, index saved
    full.append(timed(lambda: call("ai_schema_index_build", {"payload": payload})))
    fast.append(timed(lambda: call("ai_schema_index_build", {"payload": payload})))

# Vectors on every table and column, written into the file the build made.
index_path = f"{work}/data/com.tamberworks.quorvel/guest/schema-rag/bench/index.json"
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
app.stdin.close()
app.wait()

print(f"| build of 1,000 tables × 12 columns, full (new database name, every entry merged and saved) | {median_ms(full)} |")
print(f"| the same build again, unchanged (fast path, nothing written) | {median_ms(fast)} |")
print(f"| load + save of a 1,000-table index with 768-wide vectors on every table and column ({size_mb:.1f} MB; an update with no changes) | {median_ms(load_save)} |")
print(f"| `jq -c .` of the same file | {median_ms(jq)} |")
PY
