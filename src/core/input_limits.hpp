#pragma once
// The limits on one piece of a file the user names (docs/input_limits.md)
// as this process applies them: the product's value, or a lower one that
// QUORVEL_INPUT_LIMITS sets, so that a test over the real binary shows a
// limit with a file of kilobytes instead of hundreds of megabytes. Not a
// setting for users; the product's values are kept beside their readers.

#include <cstdint>
#include <string_view>

namespace quorvel::core {

inline constexpr std::string_view kInputLimitsVariable = "QUORVEL_INPUT_LIMITS";

// `product`, or the number QUORVEL_INPUT_LIMITS gives `name` when it is a
// JSON object with that member (for example {"csvRecordBytes":4096}) and
// the number is lower. A missing variable or member, or text that is not
// such an object, leaves `product`. Never throws; reads the environment on
// every call, so a reader asks once when it starts.
std::uint64_t input_limit(std::string_view name, std::uint64_t product);

}  // namespace quorvel::core
