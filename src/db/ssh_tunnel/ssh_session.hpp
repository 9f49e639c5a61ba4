#pragma once
// One authenticated SSH session: TCP connect, key exchange, the host-key
// check against the pinned fingerprint (before any credential is sent) and
// password or key authentication, all under the connect time-out.
// Forwarding over the session is ssh_forward.hpp.

#include <memory>
#include <string>

#include "db/ssh_tunnel/tunnel_settings.hpp"

struct ssh_session_struct;

namespace quorvel::db {

// An established session. Not thread-safe: one thread at a time uses it
// (the tunnel's I/O thread). Destruction disconnects.
class SshSession {
 public:
  // Takes ownership of the session and of its socket, which the library
  // does not close when the socket was handed to it.
  SshSession(ssh_session_struct* session, int socket_fd, std::string host_key_fingerprint)
      : session_(session), socket_fd_(socket_fd), host_key_fingerprint_(std::move(host_key_fingerprint)) {}
  SshSession(const SshSession&) = delete;
  SshSession& operator=(const SshSession&) = delete;
  ~SshSession();

  ssh_session_struct* handle() const { return session_; }
  const std::string& host_key_fingerprint() const { return host_key_fingerprint_; }
  // False once the server closed the session or it failed.
  bool is_connected() const;
  // The library's text for the session's last error, "unknown error" when
  // it has none.
  std::string last_error() const;

 private:
  ssh_session_struct* session_ = nullptr;
  int socket_fd_ = -1;
  std::string host_key_fingerprint_;
};

// Accepts the presented host key when it equals the pinned fingerprint byte
// for byte. Throws AppError SshHostUnknown {host, port, presented} when
// nothing is pinned, SshHostChanged {host, port, presented, pinned} when the
// pinned one differs.
void check_server_key(const TunnelSettings& settings, const std::string& presented_fingerprint);

// Connects, checks the host key and authenticates as `ssh_username`. The whole
// establishment runs under `connect_timeout`: a server that stops answering
// at any step ends it with Ssh "Timed out reaching the SSH server {}:{}".
// Throws AppError: Ssh (unreachable, time-out, login refused, key unreadable),
// SshHostUnknown, SshHostChanged. Blocks the calling thread.
std::shared_ptr<SshSession> ssh_tunnel_establish(const TunnelSettings& settings);

}  // namespace quorvel::db
