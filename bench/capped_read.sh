#!/usr/bin/env bash
# The capped read on PostgreSQL: `execute_query` of a plain SELECT of a
# 1,000,000-row table (capped at 10,000) over the binary's stdio transport,
# beside psql running the same SELECT with LIMIT 10001 (start and login
# included) and beside our own read of a 10,000-row table; pairs alternated,
# median of PAIRS (default 5). Starts the test servers unless
# QUORVEL_TEST_PG_* name running ones. Run from the repository's root;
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
psql = ["psql", "-X", "-q", "--csv", "-h", env["QUORVEL_TEST_PG_HOST"], "-p", env["QUORVEL_TEST_PG_PORT"],
        "-U", env["QUORVEL_TEST_PG_USER"], "-d", env["QUORVEL_TEST_PG_DATABASE"]]
psql_env = dict(env, PGPASSWORD=env["QUORVEL_TEST_PG_PASSWORD"])
def table(name, rows):
    subprocess.run(psql + ["-c", f"DROP TABLE IF EXISTS {name}; CREATE TABLE {name} AS SELECT i AS id, "
                                 f"'name ' || i AS name, (i * 1.25)::numeric(12,2) AS amount, i % 97 AS bucket, "
                                 f"now() AS at, i % 2 = 0 AS even, md5(i::text) AS tag FROM generate_series(1, {rows}) i; "
                                 f"ANALYZE {name}"], env=psql_env, check=True, stdout=subprocess.DEVNULL)
table("bench_capped_big", 1_000_000)
table("bench_capped_small", 10_000)
app = Quorvel(binary, work)
connection = connect_server(app, "QUORVEL_TEST_PG", "postgresql")

def ours(sql, truncated):
    def run():
        def call():
            result = app.call("execute_query", {"connectionId": connection, "sql": sql, "skipHistory": True,
                                                "onEvent": "__CHANNEL__:1"})
            if result["truncated"] != truncated or len(result["rows"]) != 10000:
                raise SystemExit(f"unexpected answer for {sql}")
        return timed_ms(call)
    return run

def psql_limit():
    return timed_ms(lambda: subprocess.run(psql + ["-c", "SELECT * FROM bench_capped_big LIMIT 10001"], env=psql_env,
                                           stdout=subprocess.DEVNULL, check=True))

big = ours("SELECT * FROM bench_capped_big", True)
small = ours("SELECT * FROM bench_capped_small", False)
big()
print(f"load average at start: {load_average():.1f}")
print("| work | Quorvel | peer | ratio | goal |")
print("|---|---|---|---|---|")
a, b = alternate(big, psql_limit, pairs)
print(row("capped read, 10,000 of 1,000,000 rows (peer: psql, the same SELECT with LIMIT 10001)", a, b, 1.1))
a, b = alternate(big, small, pairs)
print(row("the same capped read (peer: our own read of a 10,000-row table)", a, b, 1.1))
print(f"load average at end: {load_average():.1f}")
app.close()
PY
