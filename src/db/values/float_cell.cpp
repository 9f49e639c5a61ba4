/*
 * Writes one double as a JSON token, settling NaN and the infinities before the number writer is
 * reached.
 */
#include "db/values/float_cell.hpp"

#include <cmath>

#include "core/json.hpp"

namespace quorvel::db {

std::string float_cell_json(double value) {
  if (std::isnan(value)) return "\"NaN\"";
  if (std::isinf(value)) return value > 0 ? "\"inf\"" : "\"-inf\"";
  std::string out;
  core::append_json_double(out, value);
  return out;
}

}  // namespace quorvel::db
