#pragma once
// What one SSH tunnel needs: the SSH server and login, the secrets resolved
// for it, the pinned host key, and the database target as the SSH server
// reaches it. Also the known-hosts key under which host keys are pinned.
// Nothing here talks to the network; see ssh_session.hpp and ssh_forward.hpp.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection/ssh_config.hpp"

namespace quorvel::db {

// The secrets a tunneled connection needs besides its stored settings; each
// absent when not found. Owned texts, dropped after the connection opens.
struct ResolvedSecrets {
  std::optional<std::string> ssh_password{};
  std::optional<std::string> ssh_passphrase{};
  std::optional<std::string> pinned_fingerprint{};
  bool operator==(const ResolvedSecrets&) const = default;
};

// Everything one tunnel needs; read-only once built.
struct TunnelSettings {
  std::string ssh_host{};
  std::uint16_t ssh_port = 22;
  std::string ssh_username{};
  db::SshAuth auth = db::SshAuth::kPassword;
  std::optional<std::string> key_path{};
  std::optional<std::string> ssh_password{};
  std::optional<std::string> ssh_passphrase{};
  std::optional<std::string> pinned_fingerprint{};
  // Bounds the whole establishment of one session: TCP connect, key
  // exchange and authentication.
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(5);
  std::string target_host{};
  std::uint16_t target_port = 0;
};

// "host:port" with the host trimmed of white space and its
// ASCII letters lower-cased. Lookups and `trust_ssh_host` writes both use it,
// so they meet.
std::string ssh_known_host_key(std::string_view host, std::uint16_t port);

// The SSH connect time-out for a connection's time-out: held between 5 and
// 120 seconds (0 gives 5).
std::chrono::seconds ssh_connect_timeout(std::uint32_t timeout_secs);

// The tunnel settings of a connection whose settings carry `ssh`; the target
// is the database host and port as the SSH server must reach them.
TunnelSettings tunnel_settings_for(const db::SshConfig& ssh, std::string target_host, std::uint16_t target_port,
                                   std::uint32_t timeout_secs, const ResolvedSecrets& secrets);

// Reads one vault entry by key; none when it is missing. May throw; any
// failure counts as a missing entry.
using VaultRead = std::function<std::optional<std::string>(const std::string& key)>;

// The fingerprint pinned under a known-hosts key (`ssh_known_hosts` of the
// local store); none when nothing is pinned. Throws AppError (Store) when the
// store fails.
using KnownHostLookup = std::function<std::optional<std::string>(const std::string& host_port)>;

// The SSH secrets the front end sent with a connection test, when any.
struct SshSecretInput {
  std::optional<std::string> password{};
  std::optional<std::string> passphrase{};
};

// Gathers what a tunnel needs besides the stored settings. None at once when
// `ssh` is none (neither source is read). A non-empty input secret wins over
// the vault entries "ssh-password:{id}" / "ssh-passphrase:{id}"; empty
// values count as absent. Throws the lookup's AppError when the store fails.
std::optional<ResolvedSecrets> resolve_connection_secrets(const std::optional<std::string>& connection_id,
                                                          const std::optional<db::SshConfig>& ssh,
                                                          const std::optional<SshSecretInput>& input,
                                                          const VaultRead& vault_read,
                                                          const KnownHostLookup& known_host);

}  // namespace quorvel::db
