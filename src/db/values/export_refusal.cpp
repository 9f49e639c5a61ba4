/*
 * Only builds the error from the column, the row and the reason; raising it is left to the caller.
 */
#include "db/values/export_refusal.hpp"

#include <fmt/format.h>

namespace quorvel::db {

core::AppError export_refusal(std::string_view column, std::uint64_t row, std::string_view reason) {
  return core::AppError::query(fmt::format("Cannot export column \"{}\" of row {}: {}", column, row, reason));
}

}  // namespace quorvel::db
