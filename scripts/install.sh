#!/usr/bin/env bash
# Installs everything the build and the tests need on a fresh Debian bookworm
# machine. Idempotent: installs only what is missing, and says what it does.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nlohmann-json3-dev libfmt-dev libssl-dev libpcre2-dev libutf8proc-dev
  libboost1.81-dev libboost-url1.81-dev libsqlite3-dev sqlite3
  libpq-dev libmariadb-dev libssh-dev libargon2-dev libcurl4-openssl-dev libhowardhinnant-date-dev
  unixodbc unixodbc-dev tdsodbc odbc-postgresql
  postgresql-15 postgresql-client-15 mariadb-server mariadb-client openssh-server openssh-client putty-tools
  procps hyperfine
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "install: all ${#packages[@]} packages present"
  exit 0
fi

echo "install: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
sudo_if_needed() { if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi; }
sudo_if_needed apt-get update -qq
# Services of the server packages are started by the test script, not by apt.
sudo_if_needed env RUNLEVEL=1 apt-get install -y -qq --no-install-recommends "${missing[@]}"
echo "install: done"
