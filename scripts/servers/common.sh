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

# A throwaway certificate authority and a server certificate it signed for
# 127.0.0.1 and localhost, made in folder $1 (created): ca.crt, server.crt
# and server.key. Nothing trusts the authority but the tests that name it.
make_test_certificates() {
  local dir=$1
  mkdir -p "$dir"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 7 -subj "/CN=Quorvel test CA" \
    -keyout "$dir/ca.key" -out "$dir/ca.crt" 2>/dev/null
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=localhost" \
    -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
    > "$dir/server.ext"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.crt" -CAkey "$dir/ca.key" -CAcreateserial -days 7 \
    -extfile "$dir/server.ext" -out "$dir/server.crt" 2>/dev/null
  rm -f "$dir/ca.key" "$dir/ca.srl" "$dir/server.csr" "$dir/server.ext"
}
