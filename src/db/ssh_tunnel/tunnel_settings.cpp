/*
 * Turns a connection's stored SSH settings and its secrets into the settings one tunnel runs on.
 * The secrets are gathered first: a supplied one, else the vault entry, plus the fingerprint found
 * under the normalised host key. That result then goes into the settings together with the
 * database target and a clamped time-out. No state is kept between calls, and the vault and the
 * pinned keys are reached only through the functions passed in.
 */
#include "db/ssh_tunnel/tunnel_settings.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/unicode_text.hpp"

namespace quorvel::db {
namespace {

constexpr std::uint32_t kMinConnectSecs = 5;
constexpr std::uint32_t kMaxConnectSecs = 120;

std::optional<std::string> non_empty(std::optional<std::string> value) {
  if (value && value->empty()) return std::nullopt;
  return value;
}

// Falls through from the given secret to the vault; without a connection id there is no entry name
// to ask for. Id "7" with the prefix "ssh-password" reads "ssh-password:7".
std::optional<std::string> secret_from(const std::optional<std::string>& given,
                                       const std::optional<std::string>& connection_id, std::string_view vault_prefix,
                                       const VaultRead& vault_read) {
  if (given && !given->empty()) return given;
  if (!connection_id || !vault_read) return std::nullopt;
  try {
    return non_empty(vault_read(fmt::format("{}:{}", vault_prefix, *connection_id)));
  } catch (...) {
    // A locked or unreadable vault only means the secret is not known here.
    return std::nullopt;
  }
}

}  // namespace

std::string ssh_known_host_key(std::string_view host, std::uint16_t port) {
  std::string key(core::trim_unicode_white_space(host));
  // Changing only A to Z keeps the key independent of the locale and leaves other bytes alone: "
  // Bastion " with port 22 gives "bastion:22".
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return fmt::format("{}:{}", key, port);
}

std::chrono::seconds ssh_connect_timeout(std::uint32_t timeout_secs) {
  // 30 stays 30, while 600 becomes 120.
  return std::chrono::seconds(std::clamp(timeout_secs, kMinConnectSecs, kMaxConnectSecs));
}

TunnelSettings tunnel_settings_for(const db::SshConfig& ssh, std::string target_host, std::uint16_t target_port,
                                   std::uint32_t timeout_secs, const ResolvedSecrets& secrets) {
  // The initialisers must follow the member order of TunnelSettings. The SSH host is copied as
  // stored; only the known-hosts key is normalised.
  return TunnelSettings{.ssh_host = ssh.host,
                        .ssh_port = ssh.port,
                        .ssh_username = ssh.username,
                        .auth = ssh.auth,
                        .key_path = ssh.key_path,
                        .ssh_password = secrets.ssh_password,
                        .ssh_passphrase = secrets.ssh_passphrase,
                        .pinned_fingerprint = secrets.pinned_fingerprint,
                        .connect_timeout = ssh_connect_timeout(timeout_secs),
                        .target_host = std::move(target_host),
                        .target_port = target_port};
}

std::optional<ResolvedSecrets> resolve_connection_secrets(const std::optional<std::string>& connection_id,
                                                          const std::optional<db::SshConfig>& ssh,
                                                          const std::optional<SshSecretInput>& input,
                                                          const VaultRead& vault_read,
                                                          const KnownHostLookup& known_host) {
  if (!ssh) return std::nullopt;
  ResolvedSecrets secrets{
      .ssh_password = secret_from(input ? input->password : std::nullopt, connection_id, "ssh-password", vault_read),
      .ssh_passphrase =
          secret_from(input ? input->passphrase : std::nullopt, connection_id, "ssh-passphrase", vault_read)};
  // Unlike a vault failure, an exception from the lookup is not caught here, so a store error
  // cannot pass for a host with no pin.
  if (known_host) secrets.pinned_fingerprint = known_host(ssh_known_host_key(ssh->host, ssh->port));
  return secrets;
}

}  // namespace quorvel::db
