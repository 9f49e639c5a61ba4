#pragma once
// Scrubs secrets (passwords, credentialed URLs, bearer tokens, API keys) out
// of any text before it is shown or logged.

#include <string>
#include <string_view>

namespace quorvel::core {

// Returns `text` with every secret replaced by "[REDACTED]". Never fails.
std::string redact_secrets(std::string_view text);

}  // namespace quorvel::core
