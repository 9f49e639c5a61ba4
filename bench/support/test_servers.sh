# Sourced by the bench scripts that need the PostgreSQL and MariaDB test
# servers: keeps the ones named by QUORVEL_TEST_PG_* / QUORVEL_TEST_MY_*, or
# starts its own with scripts/servers/*.sh and stops them when the script
# exits. Run from the repository's root.
if [[ -z "${QUORVEL_TEST_PG_PORT:-}" || -z "${QUORVEL_TEST_MY_PORT:-}" ]]; then
  export QUORVEL_SERVERS_DIR=$(mktemp -d /tmp/quorvel-bench-servers.XXXXXX)
  chmod 755 "$QUORVEL_SERVERS_DIR"
  stop_bench_servers() {
    scripts/servers/postgres.sh stop || true
    scripts/servers/mariadb.sh stop || true
    rm -rf "$QUORVEL_SERVERS_DIR"
  }
  trap stop_bench_servers EXIT
  eval "$(scripts/servers/postgres.sh start)"
  eval "$(scripts/servers/mariadb.sh start)"
fi
