# Shared by the test server scripts (sourced, not run): logging under the
# script's name, free loopback ports, random passwords, short pauses.

log() { echo "$(basename "$0"): $*" >&2; }

port_in_use() { timeout 1 bash -c "exec 3<>/dev/tcp/127.0.0.1/$1" 2>/dev/null; }

# A random high port that nothing answers on; the server's own bind decides in
# the end (the scripts retry when they lose a race for the port).
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    port_in_use "$port" || break
  done
  echo "$port"
}

# A fresh password per start. It carries @ : / ? % on purpose: connecting
# with it proves that credentials never travel inside a URL text.
random_password() { echo "$(head -c 12 /dev/urandom | base64 | tr -d '/+=')@:/?%x"; }

# Lets a readiness loop ask again shortly.
pause_briefly() { timeout 0.1 tail -f /dev/null 2>/dev/null || true; }
