#pragma once
// Diagnostic lines on standard error: one line per event, "[area] text".
// Never pass a secret; callers redact texts that may hold one.

#include <string_view>

namespace quorvel::core {

// Writes "[tag] text\n" to standard error in one write, so lines from
// several threads never interleave.
void log_line(std::string_view tag, std::string_view text);

}  // namespace quorvel::core
