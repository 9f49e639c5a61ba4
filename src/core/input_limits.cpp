/*
 * Looks a limit up in a JSON environment variable and keeps the built-in value whenever the text
 * does not fit.
 */
#include "core/input_limits.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "core/json.hpp"

namespace quorvel::core {

std::uint64_t input_limit(std::string_view name, std::uint64_t product) {
  const char* text = std::getenv(std::string(kInputLimitsVariable).c_str());
  if (text == nullptr) return product;
  try {
    const Json limits = parse_json(text);
    const Json* lower = limits.is_object() ? find_member(limits, name) : nullptr;
    // Negative, fractional and quoted numbers are ignored here.
    if (lower == nullptr || !lower->is_number_unsigned()) return product;
    // With a `product` of 100, 40 gives 40 and 500 gives 100.
    return std::min(product, lower->get<std::uint64_t>());
  } catch (const std::exception&) {
    return product;
  }
}

}  // namespace quorvel::core
