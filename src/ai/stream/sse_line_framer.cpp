#include "ai/stream/sse_line_framer.hpp"

#include <algorithm>

#include "core/unicode_text.hpp"
#include "core/utf8_check.hpp"

namespace quorvel::ai {
namespace {

// True when `tail` (1 to 3 bytes) could still become one well-formed
// character once more bytes come.
bool is_character_start(std::string_view tail) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(tail[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    return false;
  }
  if (tail.size() >= length) return false;
  for (std::size_t i = 1; i < tail.size(); ++i) {
    const unsigned char low = i == 1 ? second_low : 0x80;
    const unsigned char high = i == 1 ? second_high : 0xBF;
    if (byte(i) < low || byte(i) > high) return false;
  }
  return true;
}

// Appends the well-formed characters of `bytes` to `out`, U+FFFD for each
// byte that starts no character; leaves in `bytes` an unfinished last
// character when `keep_tail`.
void decode_into(std::string& bytes, std::string& out, bool keep_tail) {
  std::size_t end = bytes.size();
  if (keep_tail) {
    // The longest ending of at most three bytes that could still grow into
    // one character waits for the next chunk.
    for (std::size_t tail = std::min<std::size_t>(3, bytes.size()); tail > 0; --tail) {
      if (is_character_start(std::string_view(bytes).substr(bytes.size() - tail))) {
        end = bytes.size() - tail;
        break;
      }
    }
  }
  core::append_utf8_lossy(std::string_view(bytes).substr(0, end), out);
  bytes.erase(0, end);
}

std::string clean_line(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(core::trim_unicode_white_space(line));
}

}  // namespace

std::vector<std::string> SseLineFramer::push(std::string_view chunk) {
  carried_.append(chunk);
  decode_into(carried_, buffer_, true);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t feed = buffer_.find('\n'); feed != std::string::npos; feed = buffer_.find('\n', start)) {
    lines.push_back(clean_line(std::string_view(buffer_).substr(start, feed - start)));
    start = feed + 1;
  }
  buffer_.erase(0, start);
  return lines;
}

std::vector<std::string> SseLineFramer::finish() {
  decode_into(carried_, buffer_, false);
  std::string last(core::trim_unicode_white_space(buffer_));
  buffer_.clear();
  if (last.empty()) return {};
  return {std::move(last)};
}

bool is_sse_done_line(std::string_view line) {
  line = core::trim_unicode_white_space(line);
  if (!line.starts_with("data:")) return false;
  return core::trim_unicode_white_space(line.substr(5)) == "[DONE]";
}

}  // namespace quorvel::ai
