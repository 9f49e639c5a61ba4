#include "core/base64_checked.hpp"

#include <fmt/format.h>

#include "core/base64.hpp"

namespace quorvel::core {
namespace {

int symbol_value(unsigned char ch) {
  if (ch >= 'A' && ch <= 'Z') return ch - 'A';
  if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
  if (ch >= '0' && ch <= '9') return ch - '0' + 52;
  if (ch == '+') return 62;
  if (ch == '/') return 63;
  return -1;
}

}  // namespace

std::string base64_decode_checked(std::string_view text) {
  // Data symbols end at the first "="; everything after it must be padding.
  const std::size_t data_length = std::min(text.find('='), text.size());
  for (std::size_t i = 0; i < data_length; ++i) {
    const auto ch = static_cast<unsigned char>(text[i]);
    if (symbol_value(ch) < 0) throw Base64Error(fmt::format("Invalid symbol {}, offset {}.", ch, i));
  }
  for (std::size_t i = data_length; i < text.size(); ++i) {
    const auto ch = static_cast<unsigned char>(text[i]);
    if (ch != '=') throw Base64Error(fmt::format("Invalid symbol {}, offset {}.", int{'='}, data_length));
  }
  // One symbol alone carries only six bits: no byte can come of it.
  if (data_length % 4 == 1) throw Base64Error(fmt::format("Invalid input length: {}", data_length));
  const std::size_t padding = text.size() - data_length;
  if (padding != (4 - data_length % 4) % 4) throw Base64Error("Invalid padding");
  if (data_length % 4 != 0) {
    // The unused low bits of the last symbol must be zero in canonical text.
    const std::size_t last = data_length - 1;
    const auto ch = static_cast<unsigned char>(text[last]);
    const int unused_mask = data_length % 4 == 2 ? 0x0F : 0x03;
    if ((symbol_value(ch) & unused_mask) != 0) {
      throw Base64Error(fmt::format("Invalid last symbol {}, offset {}.", ch, last));
    }
  }
  if (auto bytes = base64_decode(text)) return *std::move(bytes);
  throw Base64Error("Invalid padding");
}

}  // namespace quorvel::core
