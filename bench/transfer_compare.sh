#!/usr/bin/env bash
# export_data and import_csv through the quorvel binary beside the engines'
# own tools, in one run: a 1,000,000-row, 7-column table exported to CSV
# (psql \copy ... TO ... CSV HEADER, mariadb --batch), with the peak resident
# set of the quorvel process; a 100,000-row CSV imported into an empty table
# (psql \copy ... FROM, LOAD DATA LOCAL INFILE) and, for the rate of one
# commit per row, 20,000 single-row INSERTs run one by one
# (import_sql_inserts). Starts its own servers with durable commits
# (bench/support/test_servers.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${QUORVEL_BUILD_DIR:-build}
binary=$build_dir/src/quorvel

# The rate of one commit per row means something only when a commit waits
# for the disk, as on a user's server: this script starts its own servers
# with durable commits rather than the test servers, which skip the flush.
unset QUORVEL_TEST_PG_PORT QUORVEL_TEST_MY_PORT
export QUORVEL_DURABLE_SERVERS=1
source bench/support/test_servers.sh

work=$(mktemp -d)
trap 'rm -rf "$work"; if declare -F stop_bench_servers >/dev/null; then stop_bench_servers; fi' EXIT
chmod 755 "$work"

pg() {
  PGPASSWORD=$QUORVEL_TEST_PG_PASSWORD psql -X -q -v ON_ERROR_STOP=1 -h "$QUORVEL_TEST_PG_HOST" \
    -p "$QUORVEL_TEST_PG_PORT" -U "$QUORVEL_TEST_PG_USER" -d "$QUORVEL_TEST_PG_DATABASE" "$@"
}
my() {
  MYSQL_PWD=$QUORVEL_TEST_MY_PASSWORD mariadb --no-defaults --local-infile=1 --protocol=tcp \
    -h "$QUORVEL_TEST_MY_HOST" -P "$QUORVEL_TEST_MY_PORT" -u "$QUORVEL_TEST_MY_USER" "$QUORVEL_TEST_MY_DATABASE" "$@"
}

echo "transfer_compare: creating xfer_bench (1,000,000 rows, 7 columns) on both servers" >&2
pg >/dev/null <<'SQL'
DROP TABLE IF EXISTS xfer_bench, xfer_bench_in, xfer_bench_rows;
CREATE TABLE xfer_bench AS
  SELECT g AS id, 'name ' || g AS name, (g % 1000)::numeric(10,2) / 7 AS price, g % 50 AS qty,
         timestamptz '2024-01-01 00:00:00+00' + g * interval '1 minute' AS created, g % 2 = 0 AS flag,
         md5(g::text) AS note
  FROM generate_series(1, 1000000) g;
CREATE TABLE xfer_bench_in (LIKE xfer_bench);
CREATE TABLE xfer_bench_rows (LIKE xfer_bench);
SQL
my <<'SQL'
DROP TABLE IF EXISTS xfer_bench, xfer_bench_in, xfer_bench_rows;
CREATE TABLE xfer_bench (id INT PRIMARY KEY, name VARCHAR(40), price DECIMAL(12,6), qty INT,
                         created DATETIME, flag BOOLEAN, note CHAR(32));
INSERT INTO xfer_bench SELECT seq, CONCAT('name ', seq), (seq % 1000) / 7, seq % 50,
  '2024-01-01 00:00:00' + INTERVAL seq MINUTE, seq % 2 = 0, MD5(seq) FROM seq_1_to_1000000;
CREATE TABLE xfer_bench_in LIKE xfer_bench;
CREATE TABLE xfer_bench_rows LIKE xfer_bench;
SQL

now() { date +%s.%N; }
seconds_since() { python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.2f}')" "$1" "$(now)"; }
json_text() { printf '%s' "$1" | python3 -c 'import json,sys; print(json.dumps(sys.stdin.read()))'; }

# A quorvel process with one open connection; `call` sends one command and
# waits for its answer.
start_quorvel() {
  local db_type=$1 host=$2 port=$3 user=$4 password=$5 database=$6
  local data=$work/data-$db_type
  mkdir -p "$data"
  coproc QUORVEL { exec env XDG_DATA_HOME="$data" XDG_CONFIG_HOME="$data" "$binary" 2>/dev/null; }
  quorvel_pid=$QUORVEL_PID
  call_id=0
  call save_connection "{\"input\":{\"projectId\":\"p\",\"name\":\"bench\",\"dbType\":\"$db_type\",\"host\":\"$host\",\"port\":$port,\"username\":\"$user\",\"database\":\"$database\",\"sslMode\":\"disable\",\"pinned\":false,\"timeoutSecs\":600,\"password\":$(json_text "$password")}}"
  connection_id=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["ok"]["id"])' "$answer")
  call connect "{\"id\":\"$connection_id\"}"
}
call() {
  call_id=$((call_id + 1))
  echo "{\"id\":$call_id,\"cmd\":\"$1\",\"args\":$2}" >&"${QUORVEL[1]}"
  while read -r answer <&"${QUORVEL[0]}"; do
    [[ $answer == "{\"id\":$call_id,"* ]] && break
  done
  [[ $answer == *'"ok":'* ]] || { echo "transfer_compare: $1 failed: $answer" >&2; exit 1; }
}
stop_quorvel() {
  exec {QUORVEL[1]}>&-
  wait "$quorvel_pid" || true
}
peak_kb() { grep VmHWM "/proc/$quorvel_pid/status" | awk '{print $2}'; }
request() { echo "{\"request\":{\"connectionId\":\"$connection_id\",$1}}"; }

# 100,000 rows to import, and 20,000 single-row INSERT statements.
pg -c "\\copy (SELECT * FROM xfer_bench WHERE id <= 100000 ORDER BY id) TO '$work/pg_in.csv' CSV HEADER"
my --batch -e "SELECT * FROM xfer_bench WHERE id <= 100000 ORDER BY id" |
  python3 -c 'import csv,sys; w=csv.writer(sys.stdout, lineterminator="\n"); [w.writerow(l.rstrip("\n").split("\t")) for l in sys.stdin]' \
  > "$work/my_in.csv"
python3 - "$work" <<'PY'
import sys
work = sys.argv[1]
for engine, name in (("pg", '"public"."xfer_bench_rows"'), ("my", "`xfer_bench_rows`")):
    with open(f"{work}/{engine}_rows.sql", "w") as out:
        for i in range(1, 20001):
            out.write(f"INSERT INTO xfer_bench_rows (id, name, qty) VALUES ({i}, 'name {i}', {i % 50});\n")
PY

printf '%-10s %-44s %10s %12s\n' engine run seconds "peak RSS kB"

# PostgreSQL
start_quorvel postgresql "$QUORVEL_TEST_PG_HOST" "$QUORVEL_TEST_PG_PORT" "$QUORVEL_TEST_PG_USER" \
  "$QUORVEL_TEST_PG_PASSWORD" "$QUORVEL_TEST_PG_DATABASE"
start=$(now)
call export_data "$(request "\"table\":{\"schema\":\"public\",\"name\":\"xfer_bench\"},\"format\":\"csv\",\"filePath\":\"$work/pg_out.csv\"")"
printf '%-10s %-44s %10s %12s\n' postgres "export_data 1,000,000 rows to CSV" "$(seconds_since "$start")" "$(peak_kb)"
start=$(now)
call import_csv "$(request "\"table\":{\"schema\":\"public\",\"name\":\"xfer_bench_in\"},\"filePath\":\"$work/pg_in.csv\",\"columnMapping\":[],\"hasHeader\":true")"
printf '%-10s %-44s %10s %12s\n' postgres "import_csv 100,000 rows" "$(seconds_since "$start")" "$(peak_kb)"
start=$(now)
call import_sql_inserts "$(request "\"table\":{\"schema\":\"public\",\"name\":\"xfer_bench_rows\"},\"filePath\":\"$work/pg_rows.sql\"")"
printf '%-10s %-44s %10s %12s\n' postgres "20,000 INSERTs, one commit each" "$(seconds_since "$start")" "$(peak_kb)"
stop_quorvel
start=$(now)
pg -c "\\copy (SELECT * FROM xfer_bench) TO '$work/pg_psql.csv' CSV HEADER"
printf '%-10s %-44s %10s %12s\n' postgres "psql \\copy 1,000,000 rows TO CSV" "$(seconds_since "$start")" -
pg -c "TRUNCATE xfer_bench_in"
start=$(now)
pg -c "\\copy xfer_bench_in FROM '$work/pg_in.csv' CSV HEADER"
printf '%-10s %-44s %10s %12s\n' postgres "psql \\copy 100,000 rows FROM CSV" "$(seconds_since "$start")" -

# MariaDB
start_quorvel mariadb "$QUORVEL_TEST_MY_HOST" "$QUORVEL_TEST_MY_PORT" "$QUORVEL_TEST_MY_USER" \
  "$QUORVEL_TEST_MY_PASSWORD" "$QUORVEL_TEST_MY_DATABASE"
start=$(now)
call export_data "$(request "\"table\":{\"schema\":\"$QUORVEL_TEST_MY_DATABASE\",\"name\":\"xfer_bench\"},\"format\":\"csv\",\"filePath\":\"$work/my_out.csv\"")"
printf '%-10s %-44s %10s %12s\n' mariadb "export_data 1,000,000 rows to CSV" "$(seconds_since "$start")" "$(peak_kb)"
start=$(now)
call import_csv "$(request "\"table\":{\"schema\":\"$QUORVEL_TEST_MY_DATABASE\",\"name\":\"xfer_bench_in\"},\"filePath\":\"$work/my_in.csv\",\"columnMapping\":[],\"hasHeader\":true")"
printf '%-10s %-44s %10s %12s\n' mariadb "import_csv 100,000 rows" "$(seconds_since "$start")" "$(peak_kb)"
start=$(now)
call import_sql_inserts "$(request "\"table\":{\"schema\":\"$QUORVEL_TEST_MY_DATABASE\",\"name\":\"xfer_bench_rows\"},\"filePath\":\"$work/my_rows.sql\"")"
printf '%-10s %-44s %10s %12s\n' mariadb "20,000 INSERTs, one commit each" "$(seconds_since "$start")" "$(peak_kb)"
stop_quorvel
start=$(now)
my --batch -e "SELECT * FROM xfer_bench" > "$work/my_batch.tsv"
printf '%-10s %-44s %10s %12s\n' mariadb "mariadb --batch 1,000,000 rows" "$(seconds_since "$start")" -
my -e "TRUNCATE xfer_bench_in"
start=$(now)
my -e "LOAD DATA LOCAL INFILE '$work/my_in.csv' INTO TABLE xfer_bench_in FIELDS TERMINATED BY ',' OPTIONALLY ENCLOSED BY '\"' IGNORE 1 LINES"
printf '%-10s %-44s %10s %12s\n' mariadb "LOAD DATA LOCAL INFILE 100,000 rows" "$(seconds_since "$start")" -

pg -c "DROP TABLE xfer_bench, xfer_bench_in, xfer_bench_rows" >/dev/null
my -e "DROP TABLE xfer_bench, xfer_bench_in, xfer_bench_rows"
