#pragma once
// Small per-connection writes of the store: pinning a connection and pinning
// an SSH server's host key.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/local_store.hpp"

namespace quorvel::store {

// Flips the stored pin (0 becomes 1, anything else 0), stamps updated_at and
// returns the new value. "Query returned no rows" for an unknown id.
bool store_toggle_connection_pin(LocalStore& store, std::string_view id);

// Pins `fingerprint` for the server, replacing an earlier one.
void store_trust_ssh_host(LocalStore& store, std::string_view host, std::uint16_t port, std::string_view fingerprint);

// The fingerprint pinned under a known-hosts key, none when nothing is
// pinned. Throws AppError (Store).
std::optional<std::string> store_pinned_fingerprint(LocalStore& store, std::string_view host_port);

}  // namespace quorvel::store
