#pragma once
// The secrets a saved connection's SSH tunnel needs, gathered from what the
// user typed, the vault and the store's pinned host keys.

#include <optional>
#include <string>

#include "db/connection/ssh_config.hpp"
#include "db/ssh_tunnel/tunnel_settings.hpp"
#include "store/local_store.hpp"

namespace quorvel::vault {
class Vault;
}

namespace quorvel::store {

// What a tunneled connection needs besides its settings: none at once when
// `ssh` is none. Input secrets that are not empty win over the vault entries
// "ssh-password:{id}" and "ssh-passphrase:{id}" of `vault`; vault failures
// count as absent. Throws AppError (Store) when the known-hosts look-up fails.
std::optional<db::ResolvedSecrets> resolve_stored_connection_secrets(LocalStore& store, vault::Vault& vault,
                                                                 const std::optional<std::string>& connection_id,
                                                                 const std::optional<db::SshConfig>& ssh,
                                                                 const std::optional<db::SshSecretInput>& input);

}  // namespace quorvel::store
