#!/usr/bin/env bash
# Installs the Debian bookworm packages of the named groups, only those that
# are missing, and says what it does:
#   build  compiler, tools and libraries to build quorvel, and the ODBC
#          drivers quorvel loads when it runs (scripts/run.sh); then ONNX
#          Runtime from npm (scripts/fetch_onnxruntime.sh)
#   test   the test frameworks, and the servers and tools the tests need
#          (scripts/test.sh); then the MCP SDK of the client tests
#          (scripts/install_mcp_client.sh)
#   bench  the benchmark framework and the tools the benchmark scripts use
#          (scripts/bench.sh)
# Usage: scripts/install.sh build [test] [bench]
set -euo pipefail

declare -A groups=(
  [build]="build-essential cmake ninja-build ccache mold pkg-config
           nlohmann-json3-dev libfmt-dev libssl-dev libpcre2-dev libutf8proc-dev
           libboost1.81-dev libboost-url1.81-dev libsqlite3-dev
           libpq-dev libmariadb-dev libssh-dev libargon2-dev libcurl4-openssl-dev libhowardhinnant-date-dev
           unixodbc unixodbc-dev tdsodbc odbc-postgresql
           libzip-dev libpugixml-dev libxml2-dev libfreexl-dev nodejs"
  [test]="libgtest-dev libgmock-dev googletest
          postgresql-15 postgresql-client-15 mariadb-server mariadb-client libpg-query-dev
          openssh-server openssh-client putty-tools procps sqlite3
          python3-openpyxl python3-xlwt python3-odf python3-onnx
          libreoffice-calc-nogui"
  [bench]="libbenchmark-dev hyperfine curl jq"
)

if (($# == 0)); then
  echo "usage: $0 [--list] build|test|bench..." >&2
  exit 2
fi
list_only=false
if [[ $1 == --list ]]; then
  list_only=true
  shift
fi
packages=()
for group in "$@"; do
  if [[ -z "${groups[$group]:-}" ]]; then
    echo "install: unknown group '$group' (known: ${!groups[*]})" >&2
    exit 2
  fi
  # Split on white space on purpose; package names hold no glob characters.
  # shellcheck disable=SC2206
  packages+=(${groups[$group]})
done

if $list_only; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

sudo_if_needed() { if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi; }
apt_install() {
  export DEBIAN_FRONTEND=noninteractive
  sudo_if_needed apt-get update -qq
  # Services of the server packages are started by the test script, not by apt.
  sudo_if_needed env RUNLEVEL=1 apt-get install -y -qq --no-install-recommends "$@"
}

# One query for all of them: dpkg-query names every package it knows with its
# status, and says nothing (on stdout) of those it has never heard of.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null |
  awk '$NF == "installed" { print $1 }' || true)
missing=()
for package in "${packages[@]}"; do
  grep -qxF "$package" <<<"$installed" || missing+=("$package")
done

if ((${#missing[@]} == 0)); then
  echo "install: $* packages present (${#packages[@]})"
else
  echo "install: installing for $*: ${missing[*]}"
  apt_install "${missing[@]}"
  echo "install: done"
fi

# The build finds the ONNX Runtime headers and library in npm's cache folder
# (cmake/QuorvelOnnxRuntime.cmake). Some nodejs builds carry npm; Debian's
# own only suggests the npm package.
for group in "$@"; do
  if [[ $group == build ]]; then
    if ! command -v npm >/dev/null; then
      echo "install: installing npm, which this nodejs does not carry"
      apt_install npm
    fi
    echo "install: ONNX Runtime in $("$(dirname "$0")"/fetch_onnxruntime.sh)"
  fi
  # The MCP client tests drive the server with the official MCP SDK.
  if [[ $group == test ]]; then
    echo "install: MCP SDK in $("$(dirname "$0")"/install_mcp_client.sh)"
  fi
done
