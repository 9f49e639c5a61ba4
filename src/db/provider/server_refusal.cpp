#include "db/provider/server_refusal.hpp"

#include "db/provider/engine_ops.hpp"

namespace quorvel::db {

bool is_rights_refusal(const DbProvider& provider, const core::AppError& error) {
  if (error.kind() != core::AppErrorKind::kQuery) return false;
  return std::visit([&](const auto& engine) { return is_rights_refusal(engine, error.server_code()); }, provider);
}

}  // namespace quorvel::db
