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
# Each run keeps its servers in a folder of its own, so runs never collide.
# The test servers' own users (sshd's login user, postgres) read inside it.
export QUORVEL_SERVERS_DIR=${QUORVEL_SERVERS_DIR:-$(mktemp -d /tmp/quorvel-servers.XXXXXX)}
chmod 755 "$QUORVEL_SERVERS_DIR"
trap 'scripts/servers/sshd.sh stop' EXIT
eval "$(scripts/servers/sshd.sh start)"
jobs=$(nproc)
echo "test: running ctest with $jobs jobs"
ctest --test-dir "$build_dir" -j "$jobs" --output-on-failure --timeout 300
