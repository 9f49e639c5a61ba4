/*
 * Escapes backslash, tab, newline and carriage return for COPY text, and can work out the escaped
 * length without building it.
 */
#include "db/values/copy_text.hpp"

namespace quorvel::db {

void append_copy_escaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '\\':
        out.append("\\\\");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      default:
        out.push_back(c);
    }
  }
}

// Must count the same four characters that the escaping expands, each by one byte: "a", a tab and
// "b" are 3 bytes and give 4.
std::size_t copy_escaped_size(std::string_view text) {
  std::size_t size = text.size();
  for (const char c : text) {
    if (c == '\\' || c == '\t' || c == '\n' || c == '\r') ++size;
  }
  return size;
}

}  // namespace quorvel::db
