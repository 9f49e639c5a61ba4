#!/usr/bin/env bash
# A 20,000-statement script (one INSERT a line) in one transaction:
# `execute_sql_script` with wrapInTransaction over the binary's stdio
# transport, its progress messages read as they come, beside `mariadb <` and
# `sqlite3 <` reading the same statements between BEGIN; and COMMIT;. Pairs
# alternated, median of PAIRS (default 5). Starts the test servers unless
# QUORVEL_TEST_MY_* name running ones. Run from the repository's root;
# figures go to docs/performance.md.
set -euo pipefail
binary=${QUORVEL_BINARY:-${QUORVEL_BUILD_DIR:-build}/src/quorvel}
source bench/support/test_servers.sh
work=$(mktemp -d)
trap 'rm -rf "$work"; declare -F stop_bench_servers >/dev/null && stop_bench_servers' EXIT

PYTHONPATH=bench/support python3 - "$binary" "$work" "${PAIRS:-5}" <<'PY'
import os, subprocess, sys
from pairs import Quorvel, alternate, connect_server, row, timed_ms, load_average

binary, work, pairs = sys.argv[1], sys.argv[2], int(sys.argv[3])
env = os.environ
statements = "".join(f"INSERT INTO bench_script (id, label) VALUES ({i}, 'row {i}');\n" for i in range(20000))
with open(f"{work}/script.sql", "w") as f:
    f.write(statements)
with open(f"{work}/wrapped.sql", "w") as f:
    f.write("BEGIN;\n" + statements + "COMMIT;\n")
mariadb = ["mariadb", "-h", env["QUORVEL_TEST_MY_HOST"], "-P", env["QUORVEL_TEST_MY_PORT"], "-u",
           env["QUORVEL_TEST_MY_USER"], f"-p{env['QUORVEL_TEST_MY_PASSWORD']}", env["QUORVEL_TEST_MY_DATABASE"]]
sqlite_file = f"{work}/bench.sqlite"

def mariadb_run(sql):
    subprocess.run(mariadb + ["-e", sql], check=True)

def reset():
    mariadb_run("DROP TABLE IF EXISTS bench_script; CREATE TABLE bench_script (id int, label varchar(40))")
    subprocess.run(["sqlite3", sqlite_file, "DROP TABLE IF EXISTS bench_script; "
                    "CREATE TABLE bench_script (id int, label text)"], check=True)

reset()
app = Quorvel(binary, work)
ids = {"mariadb": connect_server(app, "QUORVEL_TEST_MY", "mariadb")}
saved = app.call("save_connection", {"input": {"projectId": "p", "name": "file", "dbType": "sqlite", "host": "",
                                               "port": 0, "username": "", "database": sqlite_file,
                                               "sslMode": "disable", "pinned": False, "timeoutSecs": 300}})
app.call("connect", {"id": saved["id"]})
ids["sqlite"] = saved["id"]

def ours(engine):
    def run():
        reset()
        request = {"connectionId": ids[engine], "filePath": f"{work}/script.sql", "wrapInTransaction": True,
                   "stopOnError": True}
        def call():
            summary = app.call("execute_sql_script", {"request": request, "onEvent": "__CHANNEL__:1"})
            if summary["executed"] != 20000:
                raise SystemExit(f"the script ran {summary['executed']} statements")
        return timed_ms(call)
    return run

def client(engine):
    def run():
        reset()
        command = mariadb if engine == "mariadb" else ["sqlite3", sqlite_file]
        with open(f"{work}/wrapped.sql") as script:
            return timed_ms(lambda: subprocess.run(command, stdin=script, stdout=subprocess.DEVNULL, check=True))
    return run

print(f"load average at start: {load_average():.1f}")
print("| work | Quorvel | public client | ratio | goal |")
print("|---|---|---|---|---|")
for engine, peer, goal in (("mariadb", "mariadb <", 1.3), ("sqlite", "sqlite3 <", 1.5)):
    a, b = alternate(ours(engine), client(engine), pairs)
    print(row(f"20,000-statement script, {engine} (peer `{peer}`)", a, b, goal))
print(f"load average at end: {load_average():.1f}")
app.close()
PY
