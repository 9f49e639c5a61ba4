/*
 * Adapts the vault and the local store into two look-up callbacks and lets
 * db::resolve_connection_secrets do the choosing. Both callbacks hold references, so they must not
 * outlive this call.
 */
#include "store/connection_secrets.hpp"

#include "store/connection_pins.hpp"
#include "vault/vault.hpp"

namespace quorvel::store {

std::optional<db::ResolvedSecrets> resolve_stored_connection_secrets(LocalStore& store, vault::Vault& vault,
                                                                 const std::optional<std::string>& connection_id,
                                                                 const std::optional<db::SshConfig>& ssh,
                                                                 const std::optional<db::SshSecretInput>& input) {
  // A vault that throws looks the same to the resolver as one without the entry.
  const db::VaultRead vault_read = [&vault](const std::string& key) -> std::optional<std::string> {
    try {
      return vault.get(key);
    } catch (...) {
      return std::nullopt;
    }
  };
  // No catch here: a store error must not pass for an unpinned host.
  const db::KnownHostLookup known_host = [&store](const std::string& host_port) {
    return store_pinned_fingerprint(store, host_port);
  };
  return db::resolve_connection_secrets(connection_id, ssh, input, vault_read, known_host);
}

}  // namespace quorvel::store
