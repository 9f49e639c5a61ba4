#include "db/provider/held_session.hpp"

#include "db/pool/pool.hpp"
#include "db/provider/engine_ops.hpp"
#include "db/provider/live_connection.hpp"

namespace quorvel::db {

void with_held_session(LiveConnection& connection, const core::CancelToken& cancel, const EngineSessionWork& work) {
  std::visit([&](auto& engine) { with_engine_session(engine, cancel, work); }, connection.provider);
}

std::vector<std::string> pool_session_ids(const LiveConnection& connection) {
  return std::visit(
      [](const auto& engine) -> std::vector<std::string> {
        // Only the pools of PostgreSQL and MySQL record their members' ids.
        if constexpr (requires { engine.handle.pool->member_server_ids(); }) {
          return engine.handle.pool->member_server_ids();
        } else {
          return {};
        }
      },
      connection.provider);
}

}  // namespace quorvel::db
