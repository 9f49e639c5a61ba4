#pragma once
// SSH local port forwarding: a listener on 127.0.0.1 (port chosen by the
// system) whose every accepted connection is carried through a direct-tcpip
// channel of the tunnel's SSH session to the target host and port. One I/O
// thread owns the session, the listener and all channels, since the SSH
// library is not thread-safe per session.

#include <cstdint>
#include <memory>
#include <optional>

#include "core/app_error.hpp"
#include "db/ssh_tunnel/tunnel_settings.hpp"

namespace quorvel::db {

// A running tunnel. Destruction closes the listener and every forwarded
// connection, disconnects the session and joins the I/O thread.
class SshTunnel {
 public:
  struct Impl;
  explicit SshTunnel(std::unique_ptr<Impl> impl);
  SshTunnel(const SshTunnel&) = delete;
  SshTunnel& operator=(const SshTunnel&) = delete;
  ~SshTunnel();

  // The listener's port on 127.0.0.1.
  std::uint16_t local_port() const;

  // The last error a forwarded connection met: Ssh for a refused channel,
  // the establishment's own error for a failed reconnection; none until one
  // happens. Thread-safe.
  std::optional<core::AppError> last_error() const;

  // How many SSH sessions this tunnel has established (1 + reconnections).
  std::uint32_t sessions_established_for_test() const;

 private:
  std::unique_ptr<Impl> impl_;
};

// Establishes the session (see `ssh_tunnel_establish`), binds the local
// listener and starts the I/O thread. Connections to the local port then open
// one channel each on the shared session. A channel the server refuses ends
// only its own local connection; a channel that cannot be opened because the
// session is lost (or silent) makes the tunnel re-establish the session, once
// per local connection. Throws the establishment's AppError, or Ssh "Could
// not open a local port: {}". Blocks the caller up to the connect time-out.
std::unique_ptr<SshTunnel> start_ssh_tunnel(TunnelSettings settings);

}  // namespace quorvel::db
