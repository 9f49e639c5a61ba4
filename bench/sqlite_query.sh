#!/usr/bin/env bash
# `execute_query` of 10,000 rows × 6 columns from an SQLite file over the
# binary's stdio transport, history written as a user's run writes it, beside
# the whole run of `sqlite3 -json` on the same file (start, open, query,
# JSON out); pairs alternated, median of PAIRS (default 9). The answer line
# is read whole but not parsed, as the peer's output goes unread to
# /dev/null: parsing 1 MB of JSON in Python costs about what the call does. Run from the
# repository's root; figures go to docs/performance.md.
set -euo pipefail
binary=${QUORVEL_BINARY:-${QUORVEL_BUILD_DIR:-build}/src/quorvel}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

PYTHONPATH=bench/support python3 - "$binary" "$work" "${PAIRS:-9}" <<'PY'
import subprocess, sys
from pairs import Quorvel, alternate, row, timed_ms, load_average

binary, work, pairs = sys.argv[1], sys.argv[2], int(sys.argv[3])
file = f"{work}/wide.sqlite"
subprocess.run(["sqlite3", file,
                "CREATE TABLE wide (id INTEGER PRIMARY KEY, name TEXT, email TEXT, amount REAL, city TEXT, note TEXT);"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT 10000) "
                "INSERT INTO wide SELECT i, 'customer ' || i, 'user' || i || '@example.com', i * 1.25, "
                "'Ciudad ' || (i % 97), 'a somewhat longer note for row ' || i FROM n;"], check=True)
app = Quorvel(binary, work)
saved = app.call("save_connection", {"input": {"projectId": "p", "name": "bench", "dbType": "sqlite", "host": "",
                                               "port": 0, "username": "", "database": file, "sslMode": "disable",
                                               "pinned": False, "timeoutSecs": 30}})
app.call("connect", {"id": saved["id"]})

def query(skip_history):
    args = {"connectionId": saved["id"], "sql": "SELECT * FROM wide", "skipHistory": skip_history,
            "onEvent": "__CHANNEL__:1"}
    return lambda: timed_ms(lambda: app.answer_line("execute_query", args))

def cli():
    return timed_ms(lambda: subprocess.run(["sqlite3", "-json", file, "SELECT * FROM wide"],
                                           stdout=subprocess.DEVNULL, check=True))

query(False)()  # warm: the file in the page cache, the statement cache
print(f"load average at start: {load_average():.1f}")
print("| work | Quorvel | sqlite3 -json | ratio | goal |")
print("|---|---|---|---|---|")
ours, peer = alternate(query(False), cli, pairs)
print(row("`execute_query` 10,000 × 6 rows on SQLite, history written", ours, peer, 0.5))
ours, peer = alternate(query(True), cli, pairs)
print(row("the same with `skipHistory`", ours, peer, 0.5))
print(f"load average at end: {load_average():.1f}")
app.close()
PY
