#!/usr/bin/env bash
# Peak memory of `import_csv` of a file holding one record whose second field
# is FIELD_MB megabytes (default 50), into PostgreSQL and, with
# ENGINES=postgresql,mariadb,sqlite, MariaDB (whose test server takes
# statements up to 16 MB: max_allowed_packet) and a SQLite file, each an
# InnoDB or plain table: the
# `quorvel` process's peak resident set (VmHWM) after the call, less its
# resident set once connected. Each engine in a process of its own, so the
# peak is that import's. Starts the test servers unless QUORVEL_TEST_PG_* /
# QUORVEL_TEST_MY_* name running ones. Run from the repository's root;
# figures go to docs/performance.md.
set -euo pipefail
binary=${QUORVEL_BINARY:-${QUORVEL_BUILD_DIR:-build}/src/quorvel}
source bench/support/test_servers.sh
work=$(mktemp -d)
chmod 755 "$work"
trap 'rm -rf "$work"; declare -F stop_bench_servers >/dev/null && stop_bench_servers' EXIT

PYTHONPATH=bench/support python3 - "$binary" "$work" "${FIELD_MB:-50}" "${ENGINES:-postgresql}" <<'PY'
import os, sys
from pairs import Quorvel, connect_server, load_average

binary, work, field_mb, engines = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4].split(",")
env = os.environ
source = f"{work}/field.csv"
with open(source, "w") as out:
    out.write("id,body\n1,")
    line = "the quick brown fox jumps over the lazy dog 0123456789\n"
    text = (line * (field_mb * 1024 * 1024 // len(line) + 1))[: field_mb * 1024 * 1024]
    out.write('"' + text + '"\n')

def kilobytes(pid, key):
    with open(f"/proc/{pid}/status") as status:
        for entry in status:
            if entry.startswith(key + ":"):
                return int(entry.split()[1])
    raise SystemExit(f"no {key} for process {pid}")

def connect(app, prefix, db_type):
    if db_type != "sqlite":
        return connect_server(app, prefix, db_type)
    open(f"{work}/field.db", "w").close()  # an empty file is an empty database
    saved = app.call("save_connection", {"input": {"projectId": "p", "name": "file", "dbType": "sqlite", "host": "",
                                                   "port": 0, "username": "", "database": f"{work}/field.db",
                                                   "sslMode": "disable", "pinned": False, "timeoutSecs": 300}})
    app.call("connect", {"id": saved["id"]})
    return saved["id"]

def peak_above_start(prefix, db_type, schema, create):
    app = Quorvel(binary, f"{work}/{db_type}")
    connection = connect(app, prefix, db_type)
    for sql in ("DROP TABLE IF EXISTS field_import", create):
        app.call("execute_query", {"connectionId": connection, "sql": sql, "skipHistory": True,
                                   "onEvent": "__CHANNEL__:1"})
    start = kilobytes(app.process.pid, "VmRSS")
    inserted = app.call("import_csv", {"request": {"connectionId": connection, "filePath": source,
                                                   "table": {"schema": schema, "name": "field_import"},
                                                   "columnMapping": [], "hasHeader": True}})
    if inserted != 1:
        raise SystemExit(f"import inserted {inserted} rows")
    peak = kilobytes(app.process.pid, "VmHWM")
    app.close()
    return (peak - start) / 1024

print(f"load average at start: {load_average():.1f}")
print("| engine | field | peak above the start | ratio to the field |")
print("|---|---|---|---|")
for label, prefix, db_type, schema, create in (
        ("PostgreSQL", "QUORVEL_TEST_PG", "postgresql", "public", "CREATE TABLE field_import (id int, body text)"),
        ("MariaDB", "QUORVEL_TEST_MY", "mariadb", env.get("QUORVEL_TEST_MY_DATABASE", ""),
         "CREATE TABLE field_import (id INT, body LONGTEXT) ENGINE=InnoDB"),
        ("SQLite", "", "sqlite", "main", "CREATE TABLE field_import (id INTEGER, body TEXT)")):
    if db_type not in engines:
        continue
    peak = peak_above_start(prefix, db_type, schema, create)
    print(f"| {label} | {field_mb} MB | {peak:.0f} MB | {peak / field_mb:.2f}× |")
print(f"load average at end: {load_average():.1f}")
PY
