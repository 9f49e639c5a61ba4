#pragma once
// The tunnel step of opening a connection whose settings carry SSH settings:
// start the tunnel, point the engine at 127.0.0.1 and the tunnel's port, and
// when the engine cannot connect, show the tunnel's own error, or the
// engine's naming the database rather than the tunnel's local end. The engine
// itself stays with the caller (`connect_engine`).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/app_error.hpp"
#include "db/connection/ssh_config.hpp"
#include "db/ssh_tunnel/ssh_forward.hpp"
#include "db/ssh_tunnel/tunnel_settings.hpp"

namespace quorvel::db {

// The address the engine is pointed at through a tunnel.
inline constexpr std::string_view kTunnelLocalHost = "127.0.0.1";

// An engine handle with the tunnel it runs through. Keep both together; the
// tunnel must outlive every use of the handle. Member order makes the
// handle go first when this is destroyed.
template <typename Handle>
struct Tunneled {
  std::unique_ptr<SshTunnel> tunnel{};
  Handle handle{};
};

// The engine's connect error as it reads without a tunnel: where a Connection
// error names the tunnel's local end (libpq: `at "127.0.0.1", port 40123`),
// the database's `target_host` and `target_port` take its place, so the user
// sees the address they configured. Any other error comes back unchanged.
core::AppError name_the_database(const core::AppError& engine_error, std::uint16_t local_port,
                                 const std::string& target_host, std::uint16_t target_port);

// Starts the tunnel for `ssh` towards the database at `target_host` and
// `target_port` (as the SSH server reaches it), with the SSH connect time-out
// `timeout_secs` held between 5 and 120 seconds, then calls
// `connect_engine(std::string host, std::uint16_t port)` with "127.0.0.1" and
// the tunnel's local port; it returns the engine handle or throws AppError.
// Throws the tunnel's start error unchanged (Ssh, SshHostUnknown,
// SshHostChanged). When the engine fails and a forwarded connection recorded
// an error (a refused channel, a failed reconnection), throws that error
// instead of the engine's; otherwise throws the engine's error with the
// database's address in place of the tunnel's (`name_the_database`). On
// every failure the tunnel is stopped before the throw. Blocks the caller.
template <typename ConnectEngine>
auto open_through_ssh_tunnel(const db::SshConfig& ssh, std::string target_host, std::uint16_t target_port,
                             std::uint32_t timeout_secs, const ResolvedSecrets& secrets,
                             ConnectEngine&& connect_engine)
    -> Tunneled<decltype(connect_engine(std::string(), std::uint16_t{}))> {
  using Handle = decltype(connect_engine(std::string(), std::uint16_t{}));
  Tunneled<Handle> result;
  result.tunnel = start_ssh_tunnel(tunnel_settings_for(ssh, target_host, target_port, timeout_secs, secrets));
  const std::uint16_t local_port = result.tunnel->local_port();
  try {
    result.handle = connect_engine(std::string(kTunnelLocalHost), local_port);
  } catch (const core::AppError& engine_error) {
    std::optional<core::AppError> recorded = result.tunnel->last_error();
    result.tunnel.reset();
    if (recorded) throw *recorded;
    throw name_the_database(engine_error, local_port, target_host, target_port);
  }
  return result;
}

}  // namespace quorvel::db
