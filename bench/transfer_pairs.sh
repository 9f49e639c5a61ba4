#!/usr/bin/env bash
# export_data and import_csv through the binary's stdio transport against
# the engines' own tools, pairs alternated, median of PAIRS (default 5):
# 1,000,000 PostgreSQL rows of 7 columns to CSV beside psql's
# `\copy ... TO ... CSV HEADER`, and 100,000 CSV records imported into an
# emptied table beside psql's `\copy ... FROM` and MariaDB's `LOAD DATA
# LOCAL INFILE` (start and login of the tools included). Starts the test
# servers unless QUORVEL_TEST_PG_* / QUORVEL_TEST_MY_* name running ones.
# WORK=export,import_pg,import_my picks rows. Run from the repository's root;
# figures go to docs/performance.md.
set -euo pipefail
binary=${QUORVEL_BINARY:-${QUORVEL_BUILD_DIR:-build}/src/quorvel}
source bench/support/test_servers.sh
work=$(mktemp -d)
chmod 755 "$work"
trap 'rm -rf "$work"; declare -F stop_bench_servers >/dev/null && stop_bench_servers' EXIT

PYTHONPATH=bench/support python3 - "$binary" "$work" "${PAIRS:-5}" "${WORK:-export,import_pg,import_my}" <<'PY'
import os, subprocess, sys
from pairs import Quorvel, alternate, connect_server, row, timed_ms, load_average

binary, work, pairs, wanted = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4].split(",")
env = os.environ
psql = ["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", env["QUORVEL_TEST_PG_HOST"], "-p", env["QUORVEL_TEST_PG_PORT"],
        "-U", env["QUORVEL_TEST_PG_USER"], "-d", env["QUORVEL_TEST_PG_DATABASE"]]
psql_env = dict(env, PGPASSWORD=env["QUORVEL_TEST_PG_PASSWORD"])
mariadb = ["mariadb", "--no-defaults", "--local-infile=1", "--protocol=tcp", "-h", env["QUORVEL_TEST_MY_HOST"],
           "-P", env["QUORVEL_TEST_MY_PORT"], "-u", env["QUORVEL_TEST_MY_USER"], env["QUORVEL_TEST_MY_DATABASE"]]
my_env = dict(env, MYSQL_PWD=env["QUORVEL_TEST_MY_PASSWORD"])

def pg(sql):
    subprocess.run(psql + ["-c", sql], env=psql_env, check=True, stdout=subprocess.DEVNULL)

def my(sql):
    subprocess.run(mariadb + ["-e", sql], env=my_env, check=True, stdout=subprocess.DEVNULL)

app = Quorvel(binary, work)
print(f"load average at start: {load_average():.1f}")
print("| work | Quorvel | peer | ratio | goal |")
print("|---|---|---|---|---|")

if "export" in wanted:
    pg("DROP TABLE IF EXISTS xfer_bench; CREATE TABLE xfer_bench AS SELECT g AS id, 'name ' || g AS name, "
       "((g % 100000) / 7.0)::numeric(10,2) AS price, g % 50 AS qty, "
       "timestamptz '2024-01-01 00:00:00+00' + g * interval '1 minute' AS created, g % 2 = 0 AS flag, "
       "md5(g::text) AS note FROM generate_series(1, 1000000) g; ANALYZE xfer_bench")
    pg_id = connect_server(app, "QUORVEL_TEST_PG", "postgresql")
    ours_file, peer_file = f"{work}/ours.csv", f"{work}/peer.csv"
    def ours():
        def call():
            written = app.call("export_data", {"request": {"connectionId": pg_id, "format": "csv", "filePath": ours_file,
                                                           "table": {"schema": "public", "name": "xfer_bench"}}})
            if written != 1_000_000:
                raise SystemExit(f"export wrote {written} rows")
        return timed_ms(call)
    def peer():
        return timed_ms(lambda: pg(f"\\copy (SELECT * FROM xfer_bench) TO '{peer_file}' CSV HEADER"))
    ours()
    a, b = alternate(ours, peer, pairs)
    print(row("`export_data` 1,000,000 rows × 7 to CSV, PostgreSQL (peer: psql `\\copy (SELECT …) TO … CSV HEADER`)", a, b, 1.3))

# 100,000 records both engines read the same way.
source = f"{work}/import.csv"
with open(source, "w") as out:
    out.write("id,name,price,qty,created,flag,note\n")
    for i in range(1, 100_001):
        out.write(f"{i},name {i},{(i % 1000) / 7:.6f},{i % 50},2024-01-{1 + i % 28:02d} {i % 24:02d}:{i % 60:02d}:00,"
                  f"{i % 2},{i * 2654435761 % 2**32:032x}\n")

def import_pairs(label, db_type, prefix, empty, peer_load, goal):
    connection = connect_server(app, prefix, db_type)
    schema = env["QUORVEL_TEST_MY_DATABASE"] if db_type == "mariadb" else "public"
    def ours():
        empty()
        def call():
            inserted = app.call("import_csv", {"request": {"connectionId": connection, "filePath": source,
                                                           "table": {"schema": schema, "name": "xfer_bench_in"},
                                                           "columnMapping": [], "hasHeader": True}})
            if inserted != 100_000:
                raise SystemExit(f"import inserted {inserted} rows")
        return timed_ms(call)
    def peer():
        empty()
        return timed_ms(peer_load)
    ours()
    a, b = alternate(ours, peer, pairs)
    print(row(label, a, b, goal))

if "import_pg" in wanted:
    pg("DROP TABLE IF EXISTS xfer_bench_in; CREATE TABLE xfer_bench_in (id int, name text, price numeric, qty int, "
       "created timestamptz, flag boolean, note text)")
    import_pairs("`import_csv` 100,000 rows × 7, PostgreSQL (peer: psql `\\copy … FROM … CSV HEADER`)", "postgresql",
                 "QUORVEL_TEST_PG", lambda: pg("TRUNCATE xfer_bench_in"),
                 lambda: pg(f"\\copy xfer_bench_in FROM '{source}' CSV HEADER"), 3)

if "import_my" in wanted:
    my("DROP TABLE IF EXISTS xfer_bench_in; CREATE TABLE xfer_bench_in (id INT, name VARCHAR(40), "
       "price DECIMAL(12,6), qty INT, created DATETIME, flag BOOLEAN, note CHAR(32))")
    import_pairs("`import_csv` 100,000 rows × 7, MariaDB (peer: `LOAD DATA LOCAL INFILE`)", "mariadb",
                 "QUORVEL_TEST_MY", lambda: my("TRUNCATE xfer_bench_in"),
                 lambda: my(f"LOAD DATA LOCAL INFILE '{source}' INTO TABLE xfer_bench_in FIELDS TERMINATED BY ',' "
                            "LINES TERMINATED BY '\\n' IGNORE 1 LINES"), 2)

print(f"load average at end: {load_average():.1f}")
app.close()
PY
