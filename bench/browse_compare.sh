#!/usr/bin/env bash
# The public clients on the statements that bench/browse_bench.cpp runs
# through the commands: psql on the two page statements of a 1,000,000-row
# table, and psql -f, mariadb < and sqlite3 < on a 20,000-statement script in
# one transaction. Needs the test servers' variables (scripts/servers/*.sh).
set -euo pipefail
: "${QUORVEL_TEST_PG_HOST:?start scripts/servers/postgres.sh first}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PGPASSWORD=$QUORVEL_TEST_PG_PASSWORD
psql_cmd=(psql -X -q -h "$QUORVEL_TEST_PG_HOST" -p "$QUORVEL_TEST_PG_PORT" -U "$QUORVEL_TEST_PG_USER" -d "$QUORVEL_TEST_PG_DATABASE")
my_cmd=(mariadb -h "$QUORVEL_TEST_MY_HOST" -P "$QUORVEL_TEST_MY_PORT" -u "$QUORVEL_TEST_MY_USER" "-p$QUORVEL_TEST_MY_PASSWORD" "$QUORVEL_TEST_MY_DATABASE")

"${psql_cmd[@]}" -c "CREATE TABLE IF NOT EXISTS public.bench_page_rows AS SELECT i AS id, md5(i::text) AS label, i % 97 AS bucket FROM generate_series(1, 1000000) i" >/dev/null
for offset in 0 900000; do
  echo "SELECT COUNT(*) FROM \"public\".\"bench_page_rows\"; SELECT * FROM \"public\".\"bench_page_rows\" ORDER BY 1 LIMIT 100 OFFSET $offset;" > "$work/page_$offset.sql"
done

{
  echo "BEGIN;"
  for i in $(seq 0 19999); do echo "INSERT INTO bench_script (id, label) VALUES ($i, 'row $i');"; done
  echo "COMMIT;"
} > "$work/script.sql"
"${psql_cmd[@]}" -c "DROP TABLE IF EXISTS public.bench_script; CREATE TABLE public.bench_script (id int, label text)" >/dev/null
"${my_cmd[@]}" -e "DROP TABLE IF EXISTS bench_script; CREATE TABLE bench_script (id int, label varchar(40))"
sqlite3 "$work/bench.db" "CREATE TABLE bench_script (id int, label text)"

hyperfine --warmup 1 --runs 10 --style basic \
  -n "psql page offset 0" "${psql_cmd[*]} -f $work/page_0.sql -o /dev/null" \
  -n "psql page offset 900000" "${psql_cmd[*]} -f $work/page_900000.sql -o /dev/null"
hyperfine --runs 3 --style basic \
  --prepare "${psql_cmd[*]} -c 'DELETE FROM public.bench_script' && ${my_cmd[*]} -e 'DELETE FROM bench_script' && sqlite3 $work/bench.db 'DELETE FROM bench_script'" \
  -n "psql -f (20,000 inserts, one transaction)" "${psql_cmd[*]} -f $work/script.sql -o /dev/null" \
  -n "mariadb < (20,000 inserts, one transaction)" "${my_cmd[*]} < $work/script.sql" \
  -n "sqlite3 < (20,000 inserts, one transaction)" "sqlite3 $work/bench.db < $work/script.sql"
