#!/usr/bin/env bash
# Installs what the build needs when it is missing, builds quorvel (and only
# what it links) when needed and starts it on this terminal's standard input
# and output (one JSON call per line). Everything before quorvel itself talks
# on standard error.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install.sh build >&2
scripts/build.sh quorvel >&2
exec "${QUORVEL_BUILD_DIR:-build}/src/quorvel" "$@"
