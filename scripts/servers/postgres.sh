#!/usr/bin/env bash
# Starts or stops the PostgreSQL 15 server that the integration tests use.
#   postgres.sh start   initdb + pg_ctl (as the postgres user) on a free
#                       loopback port, TLS on with a throwaway authority
#                       (its certificate exported as QUORVEL_TEST_PG_TLS_CA);
#                       prints only `export NAME=value` lines
#   postgres.sh stop    stop it by its PID
# Everything lives in ${QUORVEL_SERVERS_DIR:-/tmp/quorvel-servers}/postgres,
# which the postgres user must be able to enter (the test command makes the
# servers' folder mode 755). Runs as root (CI).
set -euo pipefail
source "$(dirname "$0")/common.sh"

servers_dir="${QUORVEL_SERVERS_DIR:-/tmp/quorvel-servers}"
state_dir="$servers_dir/postgres"
data_dir="$state_dir/data"
pid_file="$state_dir/postmaster.pid.copy"
tls_dir="$state_dir/tls"
bin_dir=/usr/lib/postgresql/15/bin
test_user=quorvel_test
test_database=quorvel_test

as_postgres() { runuser -u postgres -- "$@"; }

start() {
  stop_quietly
  rm -rf "$state_dir"
  mkdir -p "$state_dir"
  mkdir -p "$servers_dir" && chmod 755 "$servers_dir"
  chown postgres:postgres "$state_dir"
  chmod 700 "$state_dir"
  local password port attempt started=no
  password=$(random_password)
  log "initdb in $data_dir"
  as_postgres "$bin_dir/initdb" -D "$data_dir" -U postgres --auth-local=peer --auth-host=scram-sha-256 \
    -E UTF8 --locale=C.UTF-8 >"$state_dir/initdb.log" 2>&1 || { cat "$state_dir/initdb.log" >&2; exit 1; }
  # TLS with a throwaway authority; the server reads its key only when the
  # key belongs to it and no one else may read it.
  make_test_certificates "$tls_dir"
  chown postgres:postgres "$tls_dir/server.key" && chmod 600 "$tls_dir/server.key"
  # Tests need no durable commits; a benchmark that counts commits asks for
  # them with QUORVEL_DURABLE_SERVERS=1.
  local durability="-c fsync=off -c synchronous_commit=off -c full_page_writes=off"
  [[ ${QUORVEL_DURABLE_SERVERS:-} == 1 ]] && durability=""
  for attempt in 1 2 3 4 5; do
    port=$(free_port)
    log "starting postgres on 127.0.0.1:$port"
    # -w makes pg_ctl wait until the server accepts connections.
    if as_postgres "$bin_dir/pg_ctl" -D "$data_dir" -l "$state_dir/server.log" -w -t 60 \
      -o "-p $port -c listen_addresses=127.0.0.1 -k $state_dir $durability -c ssl=on -c ssl_cert_file=$tls_dir/server.crt -c ssl_key_file=$tls_dir/server.key" \
      start >&2; then
      started=yes
      break
    fi
    log "postgres could not start on port $port (attempt $attempt)"
  done
  if [[ $started != yes ]]; then
    cat "$state_dir/server.log" >&2 || true
    exit 1
  fi
  head -1 "$data_dir/postmaster.pid" > "$pid_file"
  as_postgres "$bin_dir/pg_isready" -q -h "$state_dir" -p "$port" -t 30
  as_postgres psql -X -q -v ON_ERROR_STOP=1 -h "$state_dir" -p "$port" -d postgres >&2 <<SQL
CREATE ROLE $test_user LOGIN SUPERUSER PASSWORD '$password';
CREATE DATABASE $test_database OWNER $test_user;
SQL
  log "postgres answers on port $port"
  printf 'export QUORVEL_TEST_PG_HOST=127.0.0.1\n'
  printf 'export QUORVEL_TEST_PG_PORT=%s\n' "$port"
  printf 'export QUORVEL_TEST_PG_USER=%s\n' "$test_user"
  printf 'export QUORVEL_TEST_PG_PASSWORD=%q\n' "$password"
  printf 'export QUORVEL_TEST_PG_DATABASE=%s\n' "$test_database"
  printf 'export QUORVEL_TEST_PG_SOCKET_DIR=%q\n' "$state_dir"
  printf 'export QUORVEL_TEST_PG_TLS_CA=%q\n' "$tls_dir/ca.crt"
}

stop_quietly() {
  [[ -f $pid_file ]] || return 0
  local pid
  pid=$(cat "$pid_file")
  if kill -0 "$pid" 2>/dev/null; then
    # SIGINT is PostgreSQL's fast shutdown.
    kill -INT "$pid" 2>/dev/null || true
    while kill -0 "$pid" 2>/dev/null; do pause_briefly; done
    log "stopped postgres ($pid)"
  fi
  rm -f "$pid_file"
}

stop() {
  if [[ -f $pid_file ]]; then stop_quietly; else log "no postgres running"; fi
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
