/*
 * Turns the text form of a channel argument into its number, refusing anything but the exact
 * prefix followed by decimal digits.
 */
#include "app/channel.hpp"

#include <charconv>

namespace quorvel::app {

std::optional<std::uint32_t> parse_channel_reference(std::string_view text) {
  constexpr std::string_view kPrefix = "__CHANNEL__:";
  if (!text.starts_with(kPrefix)) return std::nullopt;
  const std::string_view digits = text.substr(kPrefix.size());
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint32_t id = 0;
  const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // Catches overflow: "4294967296" is all digits but does not fit 32 bits.
  if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) return std::nullopt;
  return id;
}

}  // namespace quorvel::app
