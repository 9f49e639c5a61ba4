#pragma once
// Turning a connection's settings into a working engine handle: starting the
// SSH tunnel when the settings carry one, opening the engine through it, and
// proving the result answers. The secrets are gathered by the caller.

#include <memory>
#include <optional>
#include <string>

#include "db/connection/connection_target.hpp"
#include "db/provider/db_provider.hpp"
#include "db/provider/live_connection.hpp"
#include "db/ssh_tunnel/tunnel_settings.hpp"

namespace quorvel::core {
class Runtime;
}

namespace quorvel::db {

struct OpenedConnection {
  // Declared first so it is destroyed last: the engine goes before its tunnel.
  std::unique_ptr<SshTunnel> tunnel{};
  DbProvider provider{};
};

// Opens the engine of `record`, through its SSH tunnel when it has SSH
// settings (the engine is then pointed at 127.0.0.1 and the tunnel's port).
// Nothing stays open on failure. Throws AppError.
OpenedConnection open_connection(const ConnectionTarget& record, const std::string& password,
                                 const std::optional<ResolvedSecrets>& secrets, core::Runtime& runtime);

struct PooledConnection {
  SharedLiveConnection connection{};
  EngineInfo info{};
};

// open_connection, then check_alive, wrapped into a new live connection
// with the record's read-only flag and schema setting. The registry is not
// touched. Throws the AppError of the failed step.
PooledConnection open_pooled_connection(const ConnectionTarget& record, const std::string& password,
                                        const std::optional<ResolvedSecrets>& secrets, core::Runtime& runtime);

}  // namespace quorvel::db
