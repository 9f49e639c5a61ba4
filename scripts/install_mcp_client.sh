#!/usr/bin/env bash
# Installs the MCP client tests' one dependency, the official MCP TypeScript
# SDK pinned in tests/mcp/client/package-lock.json, into a cache folder
# outside the checkout with `npm ci --ignore-scripts` (no install script of
# any package runs). Reinstalls only when the lockfile changed. Prints the
# node_modules folder on standard output.
set -euo pipefail

sources=$(cd "$(dirname "$0")/../tests/mcp/client" && pwd)
target=${QUORVEL_MCP_CLIENT_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvel/mcp-client}
mkdir -p "$target"
if ! cmp -s "$sources/package-lock.json" "$target/package-lock.json" || [[ ! -d $target/node_modules ]]; then
  cp "$sources/package.json" "$sources/package-lock.json" "$target/"
  (cd "$target" && npm ci --ignore-scripts --no-audit --no-fund >&2)
fi
echo "$target/node_modules"
