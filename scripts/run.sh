#!/usr/bin/env bash
# Builds when needed and starts quorvel on this terminal's standard input
# and output (one JSON call per line).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh >&2
exec "${QUORVEL_BUILD_DIR:-build}/src/quorvel" "$@"
