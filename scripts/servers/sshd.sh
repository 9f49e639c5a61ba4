#!/usr/bin/env bash
# Starts or stops the OpenSSH server that the integration tests log into.
#   sshd.sh start   start it on a free loopback port; prints only
#                   `export NAME=value` lines on standard output
#   sshd.sh stop    stop it by its PID file
# Everything lives in ${QUORVEL_SERVERS_DIR:-/tmp/quorvel-servers}/sshd. Runs
# as root (CI): it creates the test user when missing.
set -euo pipefail
source "$(dirname "$0")/common.sh"

state_dir="${QUORVEL_SERVERS_DIR:-/tmp/quorvel-servers}/sshd"
pid_file="$state_dir/sshd.pid"
test_user=quorvel-ssh-test
passphrase_file="$state_dir/passphrase"
password_file="$state_dir/password"

port_answers() {
  # The server's identification line proves sshd itself is listening.
  local banner
  banner=$(timeout 2 bash -c "exec 3<>/dev/tcp/127.0.0.1/$1; head -c 4 <&3" 2>/dev/null || true)
  [[ $banner == "SSH-" ]]
}

random_secret() { head -c 18 /dev/urandom | base64 | tr -d '/+='; }

ensure_user() {
  # The login user is one per machine while every run has its own sshd, so
  # its password is made once (random, nothing built in) and kept where only
  # root reads it: a new password per start would lock out the runs that are
  # still going.
  local shared_dir=/var/lib/quorvel-test shared="/var/lib/quorvel-test/ssh-password"
  mkdir -p "$shared_dir"
  chmod 700 "$shared_dir"
  (
    flock 9
    if ! id "$test_user" >/dev/null 2>&1; then
      log "creating user $test_user"
      useradd --system --create-home --shell /usr/sbin/nologin "$test_user" >&2
      rm -f "$shared"
    fi
    if [[ ! -s $shared ]]; then
      (umask 077 && random_secret > "$shared")
    fi
    # Set every time: the same password, so running logins are unaffected,
    # and a password changed behind our back is put right.
    echo "$test_user:$(cat "$shared")" | chpasswd
  ) 9>"$shared_dir/lock"
  cp "$shared" "$password_file"
  chmod 600 "$password_file"
}

make_keys() {
  local keys="$state_dir/keys"
  mkdir -p "$keys"
  ssh-keygen -q -t ed25519 -N '' -C host -f "$state_dir/host_ed25519" >&2
  ssh-keygen -q -t ed25519 -N '' -C alt-host -f "$state_dir/alt_host_ed25519" >&2
  ssh-keygen -q -t ed25519 -N '' -C quorvel-test -f "$keys/id_ed25519" >&2
  ssh-keygen -q -t rsa -b 3072 -N '' -C quorvel-test -f "$keys/id_rsa" >&2
  ssh-keygen -q -t ecdsa -b 256 -N '' -C quorvel-test -f "$keys/id_ecdsa" >&2
  ssh-keygen -q -t ed25519 -N "$(cat "$passphrase_file")" -C quorvel-test -f "$keys/id_ed25519_encrypted" >&2
  puttygen "$keys/id_ed25519" -O private --ppk-param version=2 -o "$keys/id_ed25519_v2.ppk" >&2
  puttygen "$keys/id_ed25519" -O private --ppk-param version=3 -o "$keys/id_ed25519_v3.ppk" >&2
  puttygen "$keys/id_rsa" -O private --ppk-param version=3 -o "$keys/id_rsa_v3.ppk" >&2
  puttygen "$keys/id_ecdsa" -O private --ppk-param version=3 -o "$keys/id_ecdsa_v3.ppk" >&2
  puttygen "$keys/id_ed25519" -O private --ppk-param version=2 --new-passphrase "$passphrase_file" \
    -o "$keys/id_ed25519_v2_encrypted.ppk" >&2
  puttygen "$keys/id_rsa" -O private --ppk-param version=3 --new-passphrase "$passphrase_file" \
    -o "$keys/id_rsa_v3_encrypted.ppk" >&2
  cat "$keys"/id_ed25519.pub "$keys"/id_rsa.pub "$keys"/id_ecdsa.pub "$keys"/id_ed25519_encrypted.pub > "$state_dir/authorized_keys"
  chmod 644 "$state_dir/authorized_keys"
  chmod 755 "$keys"
  chmod 644 "$keys"/*
}

write_config() {
  cat > "$state_dir/sshd_config" <<CONFIG
Port $1
ListenAddress 127.0.0.1
HostKey $state_dir/host_ed25519
PidFile $pid_file
AuthorizedKeysFile $state_dir/authorized_keys
AllowUsers $test_user
PasswordAuthentication yes
PubkeyAuthentication yes
KbdInteractiveAuthentication no
PermitRootLogin no
UsePAM no
StrictModes no
AllowTcpForwarding yes
PermitOpen any
X11Forwarding no
PrintMotd no
LogLevel VERBOSE
# Every test program that tunnels logs in to this one server, many at once
# under ctest -j; on a loaded machine a login stays unauthenticated longer,
# and past sshd's default of 10 such connections it drops new ones at random
# ("Socket error: disconnected"). No test counts on that throttle.
MaxStartups 1000
CONFIG
}

start() {
  if [[ -f $pid_file ]] && kill -0 "$(cat "$pid_file")" 2>/dev/null; then
    log "stopping the server left from an earlier start"
    stop
  fi
  rm -rf "$state_dir"
  mkdir -p "$state_dir" /run/sshd
  chmod 755 "$state_dir"
  random_secret > "$passphrase_file"
  chmod 644 "$passphrase_file"
  ensure_user
  make_keys
  local port attempt started=no
  for attempt in 1 2 3 4 5; do
    port=$(free_port)
    write_config "$port"
    /usr/sbin/sshd -t -f "$state_dir/sshd_config" >&2
    log "starting sshd on 127.0.0.1:$port"
    # Without -D sshd detaches once it listens, so its exit status tells
    # whether the port could be bound.
    if /usr/sbin/sshd -f "$state_dir/sshd_config" -E "$state_dir/sshd.log"; then
      started=yes
      break
    fi
    log "sshd could not start on port $port (attempt $attempt)"
  done
  if [[ $started != yes ]]; then
    log "sshd did not start; its log:"
    cat "$state_dir/sshd.log" >&2 || true
    exit 1
  fi
  local tries=0
  until port_answers "$port"; do
    tries=$((tries + 1))
    if ((tries > 100)); then
      log "sshd did not answer; its log:"
      cat "$state_dir/sshd.log" >&2 || true
      exit 1
    fi
    # Poll the port again shortly.
    pause_briefly
  done
  log "sshd answers on port $port"
  local keys="$state_dir/keys"
  cat <<VARS
export QUORVEL_TEST_SSH_HOST=127.0.0.1
export QUORVEL_TEST_SSH_PORT=$port
export QUORVEL_TEST_SSH_USER=$test_user
export QUORVEL_TEST_SSH_PASSWORD=$(cat "$password_file")
export QUORVEL_TEST_SSH_PASSPHRASE=$(cat "$passphrase_file")
export QUORVEL_TEST_SSH_KEY_ED25519=$keys/id_ed25519
export QUORVEL_TEST_SSH_KEY_RSA=$keys/id_rsa
export QUORVEL_TEST_SSH_KEY_ENCRYPTED=$keys/id_ed25519_encrypted
export QUORVEL_TEST_SSH_KEY_PPK_V2=$keys/id_ed25519_v2.ppk
export QUORVEL_TEST_SSH_KEY_PPK_V3=$keys/id_ed25519_v3.ppk
export QUORVEL_TEST_SSH_KEY_PPK_RSA_V3=$keys/id_rsa_v3.ppk
export QUORVEL_TEST_SSH_KEY_PPK_ECDSA_V3=$keys/id_ecdsa_v3.ppk
export QUORVEL_TEST_SSH_KEY_PPK_V2_ENCRYPTED=$keys/id_ed25519_v2_encrypted.ppk
export QUORVEL_TEST_SSH_KEY_PPK_RSA_V3_ENCRYPTED=$keys/id_rsa_v3_encrypted.ppk
export QUORVEL_TEST_SSH_HOST_KEY=$state_dir/host_ed25519.pub
export QUORVEL_TEST_SSH_ALT_HOST_KEY=$state_dir/alt_host_ed25519
export QUORVEL_TEST_SSHD_CONFIG=$state_dir/sshd_config
VARS
}

stop() {
  if [[ -f $pid_file ]]; then
    local pid
    pid=$(cat "$pid_file")
    if kill "$pid" 2>/dev/null; then
      log "stopped sshd ($pid)"
      while kill -0 "$pid" 2>/dev/null; do pause_briefly; done
    fi
    rm -f "$pid_file"
  else
    log "no sshd running"
  fi
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
