#!/usr/bin/env bash
# Peak resident memory of the quorvel process running a one-statement SQL
# script (`execute_sql_script`) that selects 10 rows and one that selects
# 1,000,000 rows, on PostgreSQL and MariaDB. A script keeps at most 10,000
# rows of a statement, so both peaks should be within a few MB of each other.
# Uses the test servers named by QUORVEL_TEST_PG_* / QUORVEL_TEST_MY_*, or
# starts its own with scripts/servers/*.sh (and stops them at the end).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${QUORVEL_BUILD_DIR:-build}
binary=$build_dir/src/quorvel

work=$(mktemp -d)
cleanup() {
  if [[ -n "${servers_started:-}" ]]; then
    scripts/servers/postgres.sh stop || true
    scripts/servers/mariadb.sh stop || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
if [[ -z "${QUORVEL_TEST_PG_PORT:-}" || -z "${QUORVEL_TEST_MY_PORT:-}" ]]; then
  export QUORVEL_SERVERS_DIR=$work/servers
  mkdir -p "$QUORVEL_SERVERS_DIR" && chmod 755 "$work" "$QUORVEL_SERVERS_DIR"
  servers_started=1
  eval "$(scripts/servers/postgres.sh start)"
  eval "$(scripts/servers/mariadb.sh start)"
fi

echo "script_memory: creating mem_big (1,000,000 rows) on both servers" >&2
PGPASSWORD=$QUORVEL_TEST_PG_PASSWORD psql -X -q -v ON_ERROR_STOP=1 -h "$QUORVEL_TEST_PG_HOST" \
  -p "$QUORVEL_TEST_PG_PORT" -U "$QUORVEL_TEST_PG_USER" -d "$QUORVEL_TEST_PG_DATABASE" >/dev/null <<'SQL'
DROP TABLE IF EXISTS mem_big;
CREATE TABLE mem_big AS SELECT g AS id, md5(g::text) AS note FROM generate_series(1, 1000000) g;
SQL
MYSQL_PWD=$QUORVEL_TEST_MY_PASSWORD mariadb --no-defaults --protocol=tcp -h "$QUORVEL_TEST_MY_HOST" \
  -P "$QUORVEL_TEST_MY_PORT" -u "$QUORVEL_TEST_MY_USER" "$QUORVEL_TEST_MY_DATABASE" <<'SQL'
DROP TABLE IF EXISTS mem_big;
CREATE TABLE mem_big (id INT PRIMARY KEY, note CHAR(32));
INSERT INTO mem_big SELECT seq, MD5(seq) FROM seq_1_to_1000000;
SQL

echo "SELECT id, note FROM mem_big WHERE id <= 10;" > "$work/small.sql"
echo "SELECT id, note FROM mem_big;" > "$work/big.sql"

# Prints the peak resident set (kB) of a fresh quorvel process that saves a
# connection, connects and runs one script file.
peak_kb() {
  local db_type=$1 host=$2 port=$3 user=$4 password=$5 database=$6 script=$7
  local data=$work/data-$RANDOM
  mkdir -p "$data"
  coproc QUORVEL { exec env XDG_DATA_HOME="$data" XDG_CONFIG_HOME="$data" "$binary" 2>/dev/null; }
  local pid=$QUORVEL_PID answer
  local input
  input=$(printf '{"projectId":"p","name":"mem","dbType":"%s","host":"%s","port":%s,"username":"%s","database":"%s","sslMode":"disable","pinned":false,"timeoutSecs":600,"password":%s}' \
    "$db_type" "$host" "$port" "$user" "$database" "$(printf '%s' "$password" | python3 -c 'import json,sys; print(json.dumps(sys.stdin.read()))')")
  echo "{\"id\":1,\"cmd\":\"save_connection\",\"args\":{\"input\":$input}}" >&"${QUORVEL[1]}"
  read -r answer <&"${QUORVEL[0]}"
  local id
  id=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["ok"]["id"])' "$answer")
  echo "{\"id\":2,\"cmd\":\"connect\",\"args\":{\"id\":\"$id\"}}" >&"${QUORVEL[1]}"
  read -r answer <&"${QUORVEL[0]}"
  echo "{\"id\":3,\"cmd\":\"execute_sql_script\",\"args\":{\"request\":{\"connectionId\":\"$id\",\"filePath\":\"$script\"},\"onEvent\":\"__CHANNEL__:1\"}}" >&"${QUORVEL[1]}"
  while read -r answer <&"${QUORVEL[0]}"; do
    [[ $answer == '{"id":3,'* ]] && break
  done
  grep VmHWM "/proc/$pid/status" | awk '{print $2}'
  exec {QUORVEL[1]}>&-
  wait "$pid" || true
}

printf '%-10s %-22s %12s\n' engine script "peak RSS kB"
for engine in postgres mariadb; do
  if [[ $engine == postgres ]]; then
    args=(postgresql "$QUORVEL_TEST_PG_HOST" "$QUORVEL_TEST_PG_PORT" "$QUORVEL_TEST_PG_USER" "$QUORVEL_TEST_PG_PASSWORD" "$QUORVEL_TEST_PG_DATABASE")
  else
    args=(mariadb "$QUORVEL_TEST_MY_HOST" "$QUORVEL_TEST_MY_PORT" "$QUORVEL_TEST_MY_USER" "$QUORVEL_TEST_MY_PASSWORD" "$QUORVEL_TEST_MY_DATABASE")
  fi
  printf '%-10s %-22s %12s\n' "$engine" "SELECT of 10 rows" "$(peak_kb "${args[@]}" "$work/small.sql")"
  printf '%-10s %-22s %12s\n' "$engine" "SELECT of 1,000,000" "$(peak_kb "${args[@]}" "$work/big.sql")"
done
