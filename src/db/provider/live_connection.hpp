#pragma once
// The open connections that commands share: `LiveConnection` and the
// registry that keeps one per connection id. Opening and checking a
// connection is in open_connection.hpp.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "db/model/engine_profile.hpp"
#include "db/provider/db_provider.hpp"
#include "db/ssh_tunnel/ssh_forward.hpp"

namespace quorvel::db {

// One open connection. Its fields never change after it is made; a change of
// settings replaces it. Shared by the registry and by every command working
// on it; the last reference closes the engine, then the tunnel.
struct LiveConnection {
  // Declared first so it is destroyed last: the engine goes before its tunnel.
  std::unique_ptr<SshTunnel> tunnel{};
  DbProvider provider{};
  // The settings' read-only flag when the connection was opened.
  bool read_only = false;
  // The settings' schema setting (one name, a comma list or "*").
  std::optional<std::string> schema{};
};

using SharedLiveConnection = std::shared_ptr<LiveConnection>;
using LiveConnectionMap = std::unordered_map<std::string, SharedLiveConnection>;

// The `connections` of AppState. The mutex is held only for a look-up, an
// insert, a removal or a membership test, never across database work.
struct LiveConnectionRegistry {
  std::mutex mutex;  // guards map
  LiveConnectionMap map{};
};

// A new reference to the connection under `id` (exact comparison); throws
// AppError NotConnected when absent. Caller holds the mutex.
SharedLiveConnection live_connection_get(const LiveConnectionMap& map, std::string_view id);

// Puts `connection` under `id`; returns the reference it replaced so the
// caller can drop it after unlocking. Caller holds the mutex.
SharedLiveConnection insert_live_connection(LiveConnectionMap& map, std::string id, SharedLiveConnection connection);

// Removes `id`; returns the released reference (null when absent) for the
// caller to drop after unlocking. Caller holds the mutex.
SharedLiveConnection remove_live_connection(LiveConnectionMap& map, std::string_view id);

// Takes the mutex for the look-up only.
SharedLiveConnection lookup_live_connection(LiveConnectionRegistry& registry, std::string_view id);

// Empties the registry (a profile switch); the connections close once
// nothing else uses them. Takes the mutex.
void clear_live_connections(LiveConnectionRegistry& registry);

// The kind and a copy of the descriptor of an open connection.
EngineProfile connection_engine_info(const LiveConnection& connection);

}  // namespace quorvel::db
