/*
 * Writes and reads two kinds of pin with single statements inside LocalStore::with_db. The
 * connection flag is read before it is flipped. Host fingerprints are upserted under a key built
 * from host and port, and looked up by that finished key.
 */
#include "store/connection_pins.hpp"

#include <cctype>

#include "core/time_stamp.hpp"
#include "db/ssh_tunnel/tunnel_settings.hpp"

namespace quorvel::store {

bool store_toggle_connection_pin(LocalStore& store, std::string_view id) {
  return store.with_db([&](Database& db) {
    // The read comes first, so an unknown id fails here and the UPDATE never runs.
    const std::int64_t pinned = query_int64(db, "SELECT pinned FROM connections WHERE id = ?1", {std::string(id)});
    const std::int64_t next = pinned == 0 ? 1 : 0;
    sqlite_execute(db, "UPDATE connections SET pinned = ?1, updated_at = ?2 WHERE id = ?3",
                   {next, core::now_rfc3339_utc(), std::string(id)});
    return next == 1;
  });
}

void store_trust_ssh_host(LocalStore& store, std::string_view host, std::uint16_t port, std::string_view fingerprint) {
  // store_pinned_fingerprint takes this same key ready-made, so both sides must keep using one key
  // format.
  const std::string key = db::ssh_known_host_key(host, port);
  store.with_db([&](Database& db) {
    sqlite_execute(db,
                   "INSERT INTO ssh_known_hosts (host_port, fingerprint) VALUES (?1, ?2) ON CONFLICT(host_port) DO "
                   "UPDATE SET fingerprint = excluded.fingerprint",
                   {key, std::string(fingerprint)});
  });
}

std::optional<std::string> store_pinned_fingerprint(LocalStore& store, std::string_view host_port) {
  return store.with_db([&](Database& db) -> std::optional<std::string> {
    Statement statement(db, "SELECT fingerprint FROM ssh_known_hosts WHERE host_port = ?1");
    statement.bind_all({std::string(host_port)});
    if (!statement.step()) return std::nullopt;
    return statement.column_text(0);
  });
}

}  // namespace quorvel::store
