#!/usr/bin/env bash
# `execute_query` of 10,000 rows × 7 columns (integer, text, numeric,
# integer, timestamptz, boolean, 32-character text) from PostgreSQL over the
# binary's stdio transport, connected once, beside the whole run of
# `psql --csv` on the same SELECT (start, login, query, CSV out); pairs
# alternated, median of PAIRS (default 9). The answer line is read whole but
# not parsed, as psql's output goes unread to /dev/null. Starts the test
# servers unless QUORVEL_TEST_PG_* name running ones. Run from the
# repository's root; figures go to docs/performance.md.
set -euo pipefail
binary=${QUORVEL_BINARY:-${QUORVEL_BUILD_DIR:-build}/src/quorvel}
source bench/support/test_servers.sh
work=$(mktemp -d)
trap 'rm -rf "$work"; declare -F stop_bench_servers >/dev/null && stop_bench_servers' EXIT

PYTHONPATH=bench/support python3 - "$binary" "$work" "${PAIRS:-9}" <<'PY'
import os, subprocess, sys
from pairs import Quorvel, alternate, connect_server, row, timed_ms, load_average

binary, work, pairs = sys.argv[1], sys.argv[2], int(sys.argv[3])
env = os.environ
psql = ["psql", "-X", "-q", "-h", env["QUORVEL_TEST_PG_HOST"], "-p", env["QUORVEL_TEST_PG_PORT"],
        "-U", env["QUORVEL_TEST_PG_USER"], "-d", env["QUORVEL_TEST_PG_DATABASE"]]
psql_env = dict(env, PGPASSWORD=env["QUORVEL_TEST_PG_PASSWORD"])
subprocess.run(psql + ["-v", "ON_ERROR_STOP=1", "-c",
                       "DROP TABLE IF EXISTS bench_query_rows; CREATE TABLE bench_query_rows AS SELECT g AS id, "
                       "'name ' || g AS name, (g % 1000)::numeric(10,2) / 7 AS price, g % 50 AS qty, "
                       "timestamptz '2024-01-01 00:00:00+00' + g * interval '1 minute' AS created, "
                       "g % 2 = 0 AS flag, md5(g::text) AS note FROM generate_series(1, 10000) g; "
                       "ANALYZE bench_query_rows"], env=psql_env, check=True, stdout=subprocess.DEVNULL)
sql = "SELECT id, name, price, qty, created, flag, note FROM bench_query_rows"
app = Quorvel(binary, work)
connection = connect_server(app, "QUORVEL_TEST_PG", "postgresql")

def ours():
    def call():
        line = app.answer_line("execute_query", {"connectionId": connection, "sql": sql, "skipHistory": True,
                                                 "onEvent": "__CHANNEL__:1"})
        if '"truncated":false' not in line:
            raise SystemExit("unexpected answer")
    return timed_ms(call)

def psql_csv():
    return timed_ms(lambda: subprocess.run(psql + ["--csv", "-c", sql], env=psql_env, stdout=subprocess.DEVNULL,
                                           check=True))

ours()  # warm: the table in the server's cache, the connection's first statement
print(f"load average at start: {load_average():.1f}")
print("| work | Quorvel | psql --csv | ratio | goal |")
print("|---|---|---|---|---|")
a, b = alternate(ours, psql_csv, pairs)
print(row("`execute_query` 10,000 × 7 rows on PostgreSQL", a, b, 0.7))
print(f"load average at end: {load_average():.1f}")
app.close()
PY
