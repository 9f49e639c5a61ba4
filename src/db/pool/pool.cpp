#include "db/pool/pool.hpp"

#include <string>

#include "app/app_error.hpp"

namespace quorvel::db::pool {

void throw_pool_error(std::string_view text) { throw app::AppError::connection(std::string(text)); }

void throw_pool_cancelled() { throw app::AppError::query("Query cancelled"); }

}  // namespace quorvel::db::pool
