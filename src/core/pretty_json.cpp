/*
 * Lays out compact JSON in one pass, tracking only whether it is inside a string and how deep it
 * is nested; it checks no syntax, so the input must be well-formed.
 */
#include "core/pretty_json.hpp"

namespace quorvel::core {
namespace {

void new_line(std::string& out, int level) {
  out.push_back('\n');
  out.append(static_cast<std::size_t>(level) * 2, ' ');
}

}  // namespace

std::string pretty_json(std::string_view compact, int level) {
  std::string out;
  out.reserve(compact.size() + compact.size() / 2);
  bool in_string = false;
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char ch = compact[i];
    if (in_string) {
      out.push_back(ch);
      // Takes the escaped byte along, so that an escaped quote does not end the string.
      if (ch == '\\') {
        out.push_back(compact[++i]);
      } else if (ch == '"') {
        in_string = false;
      }
      continue;
    }
    switch (ch) {
      case '"':
        in_string = true;
        out.push_back(ch);
        break;
      case '{':
      case '[':
        out.push_back(ch);
        // An empty container stays on one line and leaves the level unchanged.
        if (i + 1 < compact.size() && (compact[i + 1] == '}' || compact[i + 1] == ']')) {
          out.push_back(compact[++i]);
        } else {
          new_line(out, ++level);
        }
        break;
      case '}':
      case ']':
        // The level drops first, so the bracket lines up with its opening line.
        new_line(out, --level);
        out.push_back(ch);
        break;
      case ',':
        out.push_back(ch);
        new_line(out, level);
        break;
      case ':': out.append(": "); break;
      default: out.push_back(ch);
    }
  }
  return out;
}

}  // namespace quorvel::core
