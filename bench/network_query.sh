#!/usr/bin/env bash
# Compares query runs through Quorvel's provider (bench/network_query_bench)
# with psql --csv and mariadb --batch on the same queries, in one run. Uses
# the test servers named by QUORVEL_TEST_PG_* / QUORVEL_TEST_MY_*, or starts
# its own with scripts/servers/*.sh (and stops them at the end).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${QUORVEL_BUILD_DIR:-build}

source bench/support/test_servers.sh

pg() {
  PGPASSWORD=$QUORVEL_TEST_PG_PASSWORD psql -X -q -h "$QUORVEL_TEST_PG_HOST" -p "$QUORVEL_TEST_PG_PORT" \
    -U "$QUORVEL_TEST_PG_USER" -d "$QUORVEL_TEST_PG_DATABASE" "$@"
}
my() {
  MYSQL_PWD=$QUORVEL_TEST_MY_PASSWORD mariadb --no-defaults --protocol=tcp -h "$QUORVEL_TEST_MY_HOST" \
    -P "$QUORVEL_TEST_MY_PORT" -u "$QUORVEL_TEST_MY_USER" "$QUORVEL_TEST_MY_DATABASE" "$@"
}

echo "network_query: creating bench_rows (10,000) and bench_big (1,000,000) on both servers" >&2
pg -v ON_ERROR_STOP=1 >/dev/null <<'SQL'
DROP TABLE IF EXISTS bench_rows, bench_big;
CREATE TABLE bench_big AS
  SELECT g AS id, 'name ' || g AS name, (g % 1000)::numeric(10,2) / 7 AS price, g % 50 AS qty,
         timestamptz '2024-01-01 00:00:00+00' + g * interval '1 minute' AS created, g % 2 = 0 AS flag,
         md5(g::text) AS note
  FROM generate_series(1, 1000000) g;
CREATE TABLE bench_rows AS SELECT * FROM bench_big WHERE id <= 10000;
ANALYZE bench_big;
ANALYZE bench_rows;
SQL
my >/dev/null <<'SQL'
DROP TABLE IF EXISTS bench_rows, bench_big;
CREATE TABLE bench_big (id INT PRIMARY KEY, name VARCHAR(40), price DECIMAL(10,2), qty INT, created DATETIME,
                        flag TINYINT(1), note CHAR(32)) ENGINE=InnoDB;
INSERT INTO bench_big
  SELECT seq, CONCAT('name ', seq), (seq % 1000) / 7, seq % 50, '2024-01-01 00:00:00' + INTERVAL seq MINUTE,
         seq % 2 = 0, MD5(seq)
  FROM seq_1_to_1000000;
CREATE TABLE bench_rows AS SELECT * FROM bench_big WHERE id <= 10000;
SQL

echo "== quorvel (provider run + JSON result)"
"$build_dir"/bench/quorvel_network_query_bench --benchmark_min_time=2

ten="SELECT id, name, price, qty, created, flag, note FROM bench_rows"
capped="SELECT id, name, price, qty, created, flag, note FROM bench_big LIMIT 10001"
export -f pg my
export QUORVEL_TEST_PG_HOST QUORVEL_TEST_PG_PORT QUORVEL_TEST_PG_USER QUORVEL_TEST_PG_PASSWORD QUORVEL_TEST_PG_DATABASE
export QUORVEL_TEST_MY_HOST QUORVEL_TEST_MY_PORT QUORVEL_TEST_MY_USER QUORVEL_TEST_MY_PASSWORD QUORVEL_TEST_MY_DATABASE
echo "== command-line clients (process start and connect included)"
hyperfine --warmup 3 --runs 30 --shell=bash \
  -n "psql --csv 10k x 7" "bash -c 'pg --csv -c \"$ten\" >/dev/null'" \
  -n "mariadb --batch 10k x 7" "bash -c 'my --batch -e \"$ten\" >/dev/null'" \
  -n "psql --csv LIMIT 10001 of 1M" "bash -c 'pg --csv -c \"$capped\" >/dev/null'" \
  -n "mariadb --batch LIMIT 10001 of 1M" "bash -c 'my --batch -e \"$capped\" >/dev/null'" \
  -n "psql --csv SELECT 1 (start-up alone)" "bash -c 'pg --csv -c \"SELECT 1\" >/dev/null'" \
  -n "mariadb --batch SELECT 1 (start-up alone)" "bash -c 'my --batch -e \"SELECT 1\" >/dev/null'"
