#include "db/provider/live_connection.hpp"

#include "core/app_error.hpp"

namespace quorvel::db {

SharedLiveConnection live_connection_get(const LiveConnectionMap& map, std::string_view id) {
  const auto it = map.find(std::string(id));
  if (it == map.end()) throw core::AppError::not_connected();
  return it->second;
}

SharedLiveConnection insert_live_connection(LiveConnectionMap& map, std::string id, SharedLiveConnection connection) {
  SharedLiveConnection& slot = map[std::move(id)];
  std::swap(slot, connection);
  return connection;
}

SharedLiveConnection remove_live_connection(LiveConnectionMap& map, std::string_view id) {
  const auto it = map.find(std::string(id));
  if (it == map.end()) return nullptr;
  SharedLiveConnection released = std::move(it->second);
  map.erase(it);
  return released;
}

SharedLiveConnection lookup_live_connection(LiveConnectionRegistry& registry, std::string_view id) {
  std::lock_guard lock(registry.mutex);
  return live_connection_get(registry.map, id);
}

void clear_live_connections(LiveConnectionRegistry& registry) {
  LiveConnectionMap released;
  std::lock_guard lock(registry.mutex);
  released.swap(registry.map);
}

EngineProfile connection_engine_info(const LiveConnection& connection) {
  return EngineProfile{.kind = engine_kind_of(connection.provider),
                       .info = provider_engine_info(connection.provider)};
}

}  // namespace quorvel::db
