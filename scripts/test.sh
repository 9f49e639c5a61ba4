#!/usr/bin/env bash
# The test command: install what is missing, build, start the test servers,
# run every test (unit and integration), stop the servers.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install.sh
scripts/build.sh
build_dir=${QUORVEL_BUILD_DIR:-build}

# Integration tests fail, not skip, when a server's variables are missing.
export QUORVEL_REQUIRE_SERVERS=1
# Each run keeps its servers in a folder of its own, so runs never collide;
# the servers' own users (sshd's login user, postgres) read inside it.
servers_dir_made_here=""
if [[ -z "${QUORVEL_SERVERS_DIR:-}" ]]; then
  QUORVEL_SERVERS_DIR=$(mktemp -d /tmp/quorvel-servers.XXXXXX)
  servers_dir_made_here=$QUORVEL_SERVERS_DIR
  chmod 755 "$QUORVEL_SERVERS_DIR"
fi
export QUORVEL_SERVERS_DIR

servers=(sshd postgres mariadb)
stop_servers() {
  for server in "${servers[@]}"; do scripts/servers/"$server".sh stop || true; done
  if [[ -n "$servers_dir_made_here" ]]; then rm -rf "$servers_dir_made_here"; fi
}
trap stop_servers EXIT
for server in "${servers[@]}"; do
  eval "$(scripts/servers/"$server".sh start)"
done

jobs=$(nproc)
echo "test: running ctest with $jobs jobs"
ctest --test-dir "$build_dir" -j "$jobs" --output-on-failure --timeout 300
