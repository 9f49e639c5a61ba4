#!/usr/bin/env bash
# export_schema_snapshot of a 2,000-table PostgreSQL schema (22 columns each,
# 44,000 columns, a primary key and one index per table) over the binary's
# stdio transport, beside `pg_dump -s` of the same schema. Run from the
# repository's root after scripts/build.sh; figures go to docs/performance.md.
set -euo pipefail
source bench/support/test_servers.sh
binary=${QUORVEL_BINARY:-build/src/quorvel}
runs=${RUNS:-3}
work=$(mktemp -d)
export PGPASSWORD=$QUORVEL_TEST_PG_PASSWORD
psql_cmd=(psql -X -q -h "$QUORVEL_TEST_PG_HOST" -p "$QUORVEL_TEST_PG_PORT" -U "$QUORVEL_TEST_PG_USER" -d "$QUORVEL_TEST_PG_DATABASE")

# Dropped 200 tables a transaction: one DROP SCHEMA … CASCADE of 2,000
# tables runs out of the server's lock table.
drop_bench_schema() {
  local first
  for first in $(seq 1 200 2000); do
    "${psql_cmd[@]}" -c "DROP TABLE IF EXISTS $(seq -s, -f "bench_export.t%g" "$first" $((first + 199)))" 2>/dev/null || true
  done
  "${psql_cmd[@]}" -c "DROP SCHEMA IF EXISTS bench_export CASCADE" >/dev/null
}

drop_bench_schema
"${psql_cmd[@]}" -v ON_ERROR_STOP=1 <<'SQL'
CREATE SCHEMA bench_export;
DO $$
DECLARE
  columns text := '';
BEGIN
  FOR c IN 1..20 LOOP
    columns := columns || format(', c%s %s', c, (ARRAY['text', 'integer', 'numeric(12,2)', 'timestamptz'])[1 + c % 4]);
  END LOOP;
  FOR t IN 1..2000 LOOP
    EXECUTE format('CREATE TABLE bench_export.t%s (id bigserial PRIMARY KEY, label varchar(80) NOT NULL DEFAULT %L%s)',
                   t, 'x', columns);
    EXECUTE format('CREATE INDEX t%s_label ON bench_export.t%s (label)', t, t);
  END LOOP;
END $$;
SQL

coproc QUORVEL { env XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" HOME="$work/home" "$binary"; }
next_id=1
# Sends one call and prints its answer line; other lines are skipped.
call() {
  local id=$next_id
  next_id=$((next_id + 1))
  printf '{"id":%s,"cmd":"%s","args":%s}\n' "$id" "$1" "$2" >&"${QUORVEL[1]}"
  local line
  while read -r line <&"${QUORVEL[0]}"; do
    if [[ $line == "{\"id\":$id,"* ]]; then
      printf '%s\n' "$line"
      return
    fi
  done
}
password_json=$(printf '%s' "$QUORVEL_TEST_PG_PASSWORD" | python3 -c 'import json,sys; print(json.dumps(sys.stdin.read()))')
saved=$(call save_connection "{\"input\":{\"projectId\":\"p\",\"name\":\"bench\",\"dbType\":\"postgresql\",\"host\":\"$QUORVEL_TEST_PG_HOST\",\"port\":$QUORVEL_TEST_PG_PORT,\"username\":\"$QUORVEL_TEST_PG_USER\",\"password\":$password_json,\"database\":\"$QUORVEL_TEST_PG_DATABASE\",\"schema\":\"bench_export\",\"sslMode\":\"disable\",\"pinned\":false,\"timeoutSecs\":600}}")
id=$(printf '%s' "$saved" | python3 -c 'import json,sys; print(json.load(sys.stdin)["ok"]["id"])')
call connect "{\"id\":\"$id\"}" >/dev/null

for run in $(seq 1 "$runs"); do
  start=$(date +%s%N)
  answer=$(call export_schema_snapshot "{\"connectionId\":\"$id\",\"projectPath\":\"$work/project\"}")
  end=$(date +%s%N)
  [[ $answer == *'"ok":'* ]] || { echo "export failed: $answer" >&2; exit 1; }
  echo "export_schema_snapshot run $run: $(( (end - start) / 1000000 )) ms"
done
python3 -c 'import json,sys; s=json.load(open(sys.argv[1])); print("tables", len(s["tables"]), "columns", sum(len(t["columns"]) for t in s["tables"]))' \
  "$work/project/db/schema.snapshot.json"
exec {QUORVEL[1]}>&-
wait "$QUORVEL_PID" || true

hyperfine --runs "$runs" --style basic \
  -n "pg_dump -s -n bench_export" \
  "pg_dump -s -n bench_export -h $QUORVEL_TEST_PG_HOST -p $QUORVEL_TEST_PG_PORT -U $QUORVEL_TEST_PG_USER -f /dev/null $QUORVEL_TEST_PG_DATABASE"
drop_bench_schema
rm -rf "$work"
