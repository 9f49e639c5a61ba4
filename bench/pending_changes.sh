#!/usr/bin/env bash
# The pending-changes road of a 2,000-table schema without its capture
# (quorvel_pending_changes_bench: parse the stored file, compare, write the
# result) beside what a person would do by hand on the same PostgreSQL
# schema: `pg_dump -s` twice and `diff`. The capture itself is measured by
# schema_export.sh. Run from the repository's root after scripts/build.sh;
# figures go to docs/performance.md.
set -euo pipefail
source bench/support/test_servers.sh
build=${QUORVEL_BUILD_DIR:-build}
runs=${RUNS:-3}
work=$(mktemp -d)
export PGPASSWORD=$QUORVEL_TEST_PG_PASSWORD
connection=(-h "$QUORVEL_TEST_PG_HOST" -p "$QUORVEL_TEST_PG_PORT" -U "$QUORVEL_TEST_PG_USER" -d "$QUORVEL_TEST_PG_DATABASE")

if [[ $(psql -X -At "${connection[@]}" -c "SELECT count(*) FROM pg_tables WHERE schemaname = 'bench_export'") != 2000 ]]; then
  psql -X -q "${connection[@]}" -v ON_ERROR_STOP=1 <<'SQL'
CREATE SCHEMA IF NOT EXISTS bench_export;
DO $$
DECLARE
  columns text := '';
BEGIN
  FOR c IN 1..20 LOOP
    columns := columns || format(', c%s %s', c, (ARRAY['text', 'integer', 'numeric(12,2)', 'timestamptz'])[1 + c % 4]);
  END LOOP;
  FOR t IN 1..2000 LOOP
    EXECUTE format('CREATE TABLE IF NOT EXISTS bench_export.t%s (id bigserial PRIMARY KEY, label varchar(80) NOT NULL DEFAULT %L%s)',
                   t, 'x', columns);
    EXECUTE format('CREATE INDEX IF NOT EXISTS t%s_label ON bench_export.t%s (label)', t, t);
  END LOOP;
END $$;
SQL
fi

cmake --build "$build" --target quorvel_pending_changes_bench >/dev/null
"$build/bench/quorvel_pending_changes_bench" --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true

for run in $(seq 1 "$runs"); do
  start=$(date +%s.%N)
  pg_dump -s -n bench_export "${connection[@]}" -f "$work/before.sql"
  pg_dump -s -n bench_export "${connection[@]}" -f "$work/after.sql"
  diff "$work/before.sql" "$work/after.sql" >/dev/null || true
  end=$(date +%s.%N)
  echo "pg_dump -s twice and diff, run $run: $(echo "$end - $start" | bc) s"
done
rm -rf "$work"
