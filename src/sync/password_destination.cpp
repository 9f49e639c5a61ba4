/*
 * Decides whether a stored password may follow changed connection settings: engine, host, port and
 * tunnel must match exactly, while TLS may only stay or strengthen.
 */
#include "sync/password_destination.hpp"

namespace quorvel::sync {
namespace {

int tls_strength(db::SslMode mode) {
  switch (mode) {
    case db::SslMode::kDisable: return 0;
    case db::SslMode::kRequire: return 1;
    case db::SslMode::kVerify: return 2;
  }
  return 0;
}

// A tunnel on just one side answers false and none on either answers true, before the dereferences
// below.
bool same_tunnel(const std::optional<db::SshConfig>& before, const std::optional<db::SshConfig>& after) {
  if (!before || !after) return before.has_value() == after.has_value();
  return before->host == after->host && before->port == after->port && before->username == after->username;
}

}  // namespace

bool password_destination_kept(const store::ConnectionRecord& before, const store::ConnectionRecord& after) {
  return before.db_type == after.db_type && before.host == after.host && before.port == after.port &&
         tls_strength(after.ssl_mode) >= tls_strength(before.ssl_mode) && same_tunnel(before.ssh, after.ssh);
}

}  // namespace quorvel::sync
