#pragma once
// Scrubs secrets (passwords, credentialed URLs, bearer tokens, API keys) out
// of any text before it is shown or logged.

#include <string>
#include <string_view>

namespace quorvel::core {

// Returns `text` with every secret replaced by "[REDACTED]" (SQL password
// literals first, as redact_sql_passwords does). Never fails.
std::string redact_secrets(std::string_view text);

// Returns SQL text with only its password literals replaced by "[REDACTED]"
// (quotes kept: PASSWORD '[REDACTED]'), in the spellings of every engine:
// PASSWORD 'x', PASSWORD = N'x', OLD_PASSWORD, PASSWORD('x'), IDENTIFIED
// [WITH|VIA plugin] BY|AS|USING, SET PASSWORD [FOR user] = ..., IDENTIFIED
// BY new REPLACE old, SECRET = 'x'. The rest of the statement is kept, so
// the text still reads as the statement that ran. Never fails.
std::string redact_sql_passwords(std::string_view text);

}  // namespace quorvel::core
