#!/usr/bin/env bash
# Starts or stops the MariaDB 10.11 server that the integration tests use.
#   mariadb.sh start   mariadb-install-db --no-defaults + mariadbd on a free
#                      loopback port, TLS on with a throwaway authority (its
#                      certificate exported as QUORVEL_TEST_MY_TLS_CA);
#                      prints only `export NAME=value` lines
#   mariadb.sh stop    stop it by its PID
# Everything lives in ${QUORVEL_SERVERS_DIR:-/tmp/quorvel-servers}/mariadb.
# Runs as root (CI); the server itself runs as the mysql user.
set -euo pipefail
source "$(dirname "$0")/common.sh"

servers_dir="${QUORVEL_SERVERS_DIR:-/tmp/quorvel-servers}"
state_dir="$servers_dir/mariadb"
data_dir="$state_dir/data"
socket="$state_dir/mariadbd.sock"
pid_file="$state_dir/mariadbd.pid"
tls_dir="$state_dir/tls"
test_user=quorvel_test
test_database=quorvel_test

admin() { mariadb --no-defaults --protocol=socket --socket="$socket" -uroot "$@"; }
answers() { mariadb-admin --no-defaults --protocol=socket --socket="$socket" -uroot --connect-timeout=2 ping >/dev/null 2>&1; }

start() {
  stop_quietly
  rm -rf "$state_dir"
  mkdir -p "$data_dir"
  mkdir -p "$servers_dir" && chmod 755 "$servers_dir"
  # TLS with a throwaway authority.
  make_test_certificates "$tls_dir"
  chown -R mysql:mysql "$state_dir"
  log "mariadb-install-db in $data_dir"
  mariadb-install-db --no-defaults --user=mysql --datadir="$data_dir" --auth-root-authentication-method=socket \
    --skip-test-db >"$state_dir/install.log" 2>&1 || { cat "$state_dir/install.log" >&2; exit 1; }
  local password port attempt started=no pid
  password=$(random_password)
  # Tests need no durable commits; a benchmark that counts commits asks for
  # them with QUORVEL_DURABLE_SERVERS=1.
  local durability="--innodb-flush-log-at-trx-commit=0 --innodb-doublewrite=0"
  [[ ${QUORVEL_DURABLE_SERVERS:-} == 1 ]] && durability=""
  for attempt in 1 2 3 4 5; do
    port=$(free_port)
    log "starting mariadbd on 127.0.0.1:$port"
    mariadbd --no-defaults --user=mysql --datadir="$data_dir" --port="$port" --bind-address=127.0.0.1 \
      --socket="$socket" --pid-file="$pid_file" --log-error="$state_dir/server.log" \
      --ssl-ca="$tls_dir/ca.crt" --ssl-cert="$tls_dir/server.crt" --ssl-key="$tls_dir/server.key" \
      --skip-log-bin --innodb-buffer-pool-size=128M $durability --max-connections=200 </dev/null >/dev/null 2>&1 &
    pid=$!
    echo "$pid" > "$state_dir/launcher.pid"
    # Ready when it answers on its socket; gone when the port was taken.
    while kill -0 "$pid" 2>/dev/null && ! answers; do pause_briefly; done
    if kill -0 "$pid" 2>/dev/null; then
      started=yes
      break
    fi
    log "mariadbd could not start on port $port (attempt $attempt)"
  done
  if [[ $started != yes ]]; then
    cat "$state_dir/server.log" >&2 || true
    exit 1
  fi
  admin >&2 <<SQL
CREATE USER '$test_user'@'127.0.0.1' IDENTIFIED BY '$password';
CREATE USER '$test_user'@'localhost' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON *.* TO '$test_user'@'127.0.0.1' WITH GRANT OPTION;
GRANT ALL PRIVILEGES ON *.* TO '$test_user'@'localhost' WITH GRANT OPTION;
CREATE DATABASE $test_database CHARACTER SET utf8mb4;
SQL
  log "mariadbd answers on port $port"
  printf 'export QUORVEL_TEST_MY_HOST=127.0.0.1\n'
  printf 'export QUORVEL_TEST_MY_PORT=%s\n' "$port"
  printf 'export QUORVEL_TEST_MY_USER=%s\n' "$test_user"
  printf 'export QUORVEL_TEST_MY_PASSWORD=%q\n' "$password"
  printf 'export QUORVEL_TEST_MY_DATABASE=%s\n' "$test_database"
  printf 'export QUORVEL_TEST_MY_SOCKET=%q\n' "$socket"
  printf 'export QUORVEL_TEST_MY_TLS_CA=%q\n' "$tls_dir/ca.crt"
}

stop_quietly() {
  local pid_source=""
  if [[ -f $pid_file ]]; then pid_source=$pid_file; elif [[ -f $state_dir/launcher.pid ]]; then pid_source=$state_dir/launcher.pid; fi
  [[ -n $pid_source ]] || return 0
  local pid
  pid=$(cat "$pid_source")
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    while kill -0 "$pid" 2>/dev/null; do pause_briefly; done
    log "stopped mariadbd ($pid)"
  fi
  rm -f "$pid_file" "$state_dir/launcher.pid"
}

stop() {
  if [[ -f $pid_file || -f $state_dir/launcher.pid ]]; then stop_quietly; else log "no mariadbd running"; fi
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
