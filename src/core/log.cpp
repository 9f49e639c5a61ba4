/*
 * Builds each line complete in memory before writing it to standard error, so that one write
 * normally carries it whole.
 */
#include "core/log.hpp"

#include <unistd.h>

#include <string>

namespace quorvel::core {

void log_line(std::string_view tag, std::string_view text) {
  std::string line;
  // The 4 covers the two brackets, the space and the line break.
  line.reserve(tag.size() + text.size() + 4);
  line.push_back('[');
  line.append(tag);
  line.append("] ");
  for (const char ch : text) line.push_back(ch == '\n' ? ' ' : ch);
  line.push_back('\n');
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
    if (n <= 0) return;  // Nowhere to report a failing standard error.
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace quorvel::core
