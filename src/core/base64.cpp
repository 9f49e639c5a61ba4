/*
 * Converts between bytes and padded base64 by packing three bytes into a 24-bit value and cutting
 * it into four 6-bit symbols, or the reverse. One alphabet string drives both directions, as the
 * decode table is built from it at compile time. Decoding accepts only the canonical form, so each
 * accepted text is exactly what encoding its result would give.
 */
#include "core/base64.hpp"

#include <array>

namespace quorvel::core {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps each byte value to its 6-bit number, with -1 for bytes outside the alphabet, "=" included.
constexpr std::array<int, 256> make_decode_table() {
  std::array<int, 256> table{};
  for (auto& entry : table) entry = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  return table;
}
constexpr std::array<int, 256> kDecode = make_decode_table();

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 symbols.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Goes through unsigned char so that bytes above 127 are not sign-extended into the higher bits
  // when shifted.
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned value = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out.push_back(kAlphabet[(value >> 18) & 63]);
    out.push_back(kAlphabet[(value >> 12) & 63]);
    out.push_back(kAlphabet[(value >> 6) & 63]);
    out.push_back(kAlphabet[value & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  // One byte fills two symbols, the second padded with four zero bits: "M" becomes "TQ==". Two
  // bytes fill three: "Ma" becomes "TWE=".
  if (rest == 1) {
    const unsigned value = at(i) << 16;
    out.push_back(kAlphabet[(value >> 18) & 63]);
    out.push_back(kAlphabet[(value >> 12) & 63]);
    out.append("==");
  } else if (rest == 2) {
    const unsigned value = (at(i) << 16) | (at(i + 1) << 8);
    out.push_back(kAlphabet[(value >> 18) & 63]);
    out.push_back(kAlphabet[(value >> 12) & 63]);
    out.push_back(kAlphabet[(value >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

std::string base64_encode(const std::vector<unsigned char>& bytes) {
  return base64_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int values[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char ch = text[i + k];
      // Padding is allowed only in the last two places of the final group; elsewhere "=" falls
      // through to the table and is refused as -1.
      if (ch == '=' && last && k >= 2) {
        values[k] = 0;
        ++padding;
        continue;
      }
      if (padding > 0) return std::nullopt;  // data after padding
      values[k] = kDecode[static_cast<unsigned char>(ch)];
      if (values[k] < 0) return std::nullopt;
    }
    const unsigned value = (values[0] << 18) | (values[1] << 12) | (values[2] << 6) | values[3];
    // Bits left over by padding must be zero (canonical encoding).
    if ((padding == 1 && (value & 0xFF) != 0) || (padding == 2 && (value & 0xFFFF) != 0)) return std::nullopt;
    // Each "=" drops one byte from the end: "TQ==" packs to 0x4D0000 and yields just "M", whereas
    // "TR==" leaves 0x1000 in the low bits and was refused above.
    out.push_back(static_cast<char>((value >> 16) & 0xFF));
    if (padding < 2) out.push_back(static_cast<char>((value >> 8) & 0xFF));
    if (padding < 1) out.push_back(static_cast<char>(value & 0xFF));
  }
  return out;
}

}  // namespace quorvel::core
