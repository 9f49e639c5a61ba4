#pragma once
// The one failure of the tokenizer and the parser: a text that is not SQL of
// the dialect, or that nests deeper than the parser follows.

#include <stdexcept>
#include <string>

namespace quorvel::sql_parse {

// what() is the whole description shown to the user and the model:
// "sql parser error: Expected: an expression, found: FROM at Line: 1,
// Column: 8", "sql parser error: Unterminated string literal at Line: 2,
// Column: 5" or "sql parser error: recursion limit exceeded".
class SqlParseError : public std::runtime_error {
 public:
  explicit SqlParseError(const std::string& message) : std::runtime_error("sql parser error: " + message) {}
};

// The text after "sql parser error: " when the nesting limit is passed.
inline constexpr const char* kRecursionLimitMessage = "recursion limit exceeded";

}  // namespace quorvel::sql_parse
