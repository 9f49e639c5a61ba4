#include "db/pool/pool.hpp"

#include <string>

#include "core/app_error.hpp"

namespace quorvel::db::pool {

void throw_pool_error(std::string_view text) { throw core::AppError::connection(std::string(text)); }

void throw_pool_cancelled() { throw core::AppError::query_cancelled(); }

}  // namespace quorvel::db::pool
