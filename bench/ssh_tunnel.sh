#!/usr/bin/env bash
# Throughput of a large PostgreSQL result through an SSH tunnel beside a
# direct connection, in one run: Quorvel's provider (bench/ssh_tunnel_bench)
# and psql, directly and through an OpenSSH `ssh -N -L` forward to the same
# sshd. Uses the test servers named by QUORVEL_TEST_PG_* / QUORVEL_TEST_SSH_*,
# or starts its own with scripts/servers/*.sh (and stops them at the end).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${QUORVEL_BUILD_DIR:-build}

work=$(mktemp -d /tmp/quorvel-bench-ssh.XXXXXX)
ssh_pid=""
own_servers=""
cleanup() {
  if [[ -n $ssh_pid ]]; then kill "$ssh_pid" 2>/dev/null || true; fi
  if [[ -n $own_servers ]]; then
    scripts/servers/postgres.sh stop || true
    scripts/servers/sshd.sh stop || true
    rm -rf "$QUORVEL_SERVERS_DIR"
  fi
  rm -rf "$work"
}
trap cleanup EXIT

if [[ -z "${QUORVEL_TEST_PG_PORT:-}" || -z "${QUORVEL_TEST_SSH_PORT:-}" ]]; then
  export QUORVEL_SERVERS_DIR=$(mktemp -d /tmp/quorvel-bench-servers.XXXXXX)
  chmod 755 "$QUORVEL_SERVERS_DIR"
  own_servers=yes
  eval "$(scripts/servers/sshd.sh start)"
  eval "$(scripts/servers/postgres.sh start)"
fi

echo "== quorvel (provider run + JSON result), direct and through the tunnel"
"$build_dir"/bench/quorvel_ssh_tunnel_bench --benchmark_min_time=2

# OpenSSH's own forward with the test key; the host key is pinned as well.
install -m 600 "$QUORVEL_TEST_SSH_KEY_ED25519" "$work/key"
echo "[$QUORVEL_TEST_SSH_HOST]:$QUORVEL_TEST_SSH_PORT $(cut -d' ' -f1,2 "$QUORVEL_TEST_SSH_HOST_KEY")" > "$work/known_hosts"
local_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
ssh -N -o BatchMode=yes -o StrictHostKeyChecking=yes -o UserKnownHostsFile="$work/known_hosts" \
  -o ExitOnForwardFailure=yes -i "$work/key" -p "$QUORVEL_TEST_SSH_PORT" \
  -L "127.0.0.1:$local_port:$QUORVEL_TEST_PG_HOST:$QUORVEL_TEST_PG_PORT" \
  "$QUORVEL_TEST_SSH_USER@$QUORVEL_TEST_SSH_HOST" &
ssh_pid=$!
until timeout 1 bash -c "exec 3<>/dev/tcp/127.0.0.1/$local_port" 2>/dev/null; do
  kill -0 "$ssh_pid" || { echo "ssh -L did not start" >&2; exit 1; }
  timeout 0.1 tail -f /dev/null 2>/dev/null || true
done

query="SELECT g AS id, repeat(md5(g::text), 16) AS payload FROM generate_series(1, 10000) AS g"
export PGPASSWORD=$QUORVEL_TEST_PG_PASSWORD
pg_direct="psql -X -q --csv -h $QUORVEL_TEST_PG_HOST -p $QUORVEL_TEST_PG_PORT -U $QUORVEL_TEST_PG_USER -d $QUORVEL_TEST_PG_DATABASE"
pg_tunnel="psql -X -q --csv -h 127.0.0.1 -p $local_port -U $QUORVEL_TEST_PG_USER -d $QUORVEL_TEST_PG_DATABASE"
echo "== psql --csv, directly and through ssh -L (process start and connect included)"
hyperfine --warmup 3 --runs 30 \
  -n "psql direct" "$pg_direct -c \"$query\" -o /dev/null" \
  -n "psql through ssh -L" "$pg_tunnel -c \"$query\" -o /dev/null" \
  -n "psql direct SELECT 1 (start-up alone)" "$pg_direct -c \"SELECT 1\" -o /dev/null" \
  -n "psql through ssh -L SELECT 1 (start-up alone)" "$pg_tunnel -c \"SELECT 1\" -o /dev/null"
