/*
 * Tells whether a number format shows a date or time, either from its built-in id or by scanning
 * its format code for a date or time letter outside literal text.
 */
#include "import_files/office_number_formats.hpp"

namespace quorvel::import_files {

bool is_builtin_date_format(std::uint32_t format_id) {
  return (format_id >= 14 && format_id <= 22) || (format_id >= 45 && format_id <= 47);
}

bool is_date_format_code(std::string_view code) {
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"') {
      // Quoted text is jumped over, so the d in 0 "days" does not count; an unclosed quote means
      // no date.
      const std::size_t close = code.find('"', i + 1);
      if (close == std::string_view::npos) return false;
      i = close;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;  // the next character is shown (or used as padding) as it is
    } else if (c == '[') {
      const std::size_t close = code.find(']', i + 1);
      if (close == std::string_view::npos) return false;
      // [h], [mm], [ss]: elapsed time, still a time.
      const std::string_view inside = code.substr(i + 1, close - i - 1);
      // [Red] fails here on its R and is skipped whole, so its d never counts; empty brackets are
      // skipped too.
      if (!inside.empty() && inside.find_first_not_of("hHmMsS") == std::string_view::npos) return true;
      i = close;
    } else {
      switch (c) {
        case 'd': case 'D': case 'm': case 'M': case 'y': case 'Y': case 'h': case 'H': case 's': case 'S':
          return true;
        default: break;
      }
    }
  }
  return false;
}

}  // namespace quorvel::import_files
