#pragma once
// Low-level pieces of compact JSON text, free of the JSON library so that
// streaming writers anywhere can use them.

#include <string>
#include <string_view>

namespace quorvel::core {

// Appends `text` as a JSON string literal: quotes, backslashes and control
// characters escaped, other characters as UTF-8. Bytes that are not valid
// UTF-8 become U+FFFD so the output is always valid JSON.
void append_json_string(std::string& out, std::string_view text);

// `text` as a JSON string literal.
std::string json_string(std::string_view text);

}  // namespace quorvel::core
