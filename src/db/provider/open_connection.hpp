#pragma once
// Turning a connection's settings into a working engine handle: gathering
// the SSH secrets, starting the SSH tunnel when the settings carry one,
// opening the engine through it, and proving the result answers.

#include <memory>
#include <optional>
#include <string>

#include "db/provider/db_provider.hpp"
#include "db/provider/live_connection.hpp"
#include "db/ssh_tunnel/tunnel_settings.hpp"
#include "store/local_store.hpp"
#include "store/records.hpp"

namespace quorvel::core {
class Runtime;
}

namespace quorvel::db {

// What a tunneled connection needs besides its settings: none at once when
// `ssh` is none. Input secrets that are not empty win over the vault entries
// "ssh-password:{id}" and "ssh-passphrase:{id}"; vault failures count as
// absent. Throws AppError (Store) when the known-hosts look-up fails.
std::optional<ResolvedSecrets> resolve_stored_connection_secrets(store::LocalStore& store,
                                                                 const std::optional<std::string>& connection_id,
                                                                 const std::optional<app::SshConfig>& ssh,
                                                                 const std::optional<SshSecretInput>& input);

struct OpenedConnection {
  // Declared first so it is destroyed last: the engine goes before its tunnel.
  std::unique_ptr<SshTunnel> tunnel{};
  DbProvider provider{};
};

// Opens the engine of `record`, through its SSH tunnel when it has SSH
// settings (the engine is then pointed at 127.0.0.1 and the tunnel's port).
// Nothing stays open on failure. Throws AppError.
OpenedConnection open_connection(const store::ConnectionRecord& record, const std::string& password,
                                 const std::optional<ResolvedSecrets>& secrets, core::Runtime& runtime);

struct PooledConnection {
  SharedLiveConnection connection{};
  EngineInfo info{};
};

// open_connection, then check_alive, wrapped into a new live connection
// with the record's read-only flag and schema setting. The registry is not
// touched. Throws the AppError of the failed step.
PooledConnection open_pooled_connection(const store::ConnectionRecord& record, const std::string& password,
                                        const std::optional<ResolvedSecrets>& secrets, core::Runtime& runtime);

}  // namespace quorvel::db
