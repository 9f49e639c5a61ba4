/*
 * Splits SQL scripts into statements, classifies a statement by its first word and words the error
 * when one fails. The row test builds on the first keyword, which in turn skips leading comments.
 * The table-type tests stand apart and look for words inside an upper-cased type name.
 */
#include "db/interim/statement_text.hpp"

#include <array>

#include "core/unicode_text.hpp"

namespace quorvel::db {

std::string_view strip_leading_comments(std::string_view text) {
  // Blanks and comments can alternate, so each pass removes one comment and trims again until
  // neither is left. An unclosed block comment, or a line comment without a line end, leaves an
  // empty view.
  for (;;) {
    text = core::trim_unicode_white_space(text);
    if (text.starts_with("--")) {
      auto end = text.find('\n');
      text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    } else if (text.starts_with("/*")) {
      auto end = text.find("*/", 2);
      text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 2);
    } else {
      return text;
    }
  }
}

std::vector<std::string> split_sql_statements(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  // Trimming before the test drops the empty pieces that ";;" or a final semicolon would leave.
  auto flush = [&] {
    auto trimmed = core::trim_unicode_white_space(current);
    if (!trimmed.empty()) out.emplace_back(trimmed);
    current.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Quoted text is copied in one step so that a semicolon inside it does not cut. A doubled
    // quote needs no special case: 'it''s' is read as two literals side by side and copied
    // unchanged.
    if (c == '\'' || c == '"' || c == '[') {
      char close = c == '[' ? ']' : c;
      std::size_t end = text.find(close, i + 1);
      // An unclosed quote runs to the last character. The subtraction cannot wrap, because the
      // loop body runs only on non-empty text.
      if (end == std::string_view::npos) end = text.size() - 1;
      current.append(text.substr(i, end - i + 1));
      // `end` is the last character copied, and the loop's own step moves past it.
      i = end;
    } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
      std::size_t end = text.find('\n', i);
      if (end == std::string_view::npos) end = text.size() - 1;
      current.append(text.substr(i, end - i + 1));
      i = end;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      std::size_t end = text.find("*/", i + 2);
      // Moves from the star to the slash, so the inclusive copy below takes the whole closing
      // mark.
      end = end == std::string_view::npos ? text.size() - 1 : end + 1;
      current.append(text.substr(i, end - i + 1));
      i = end;
    } else if (c == ';') {
      flush();
    } else {
      current.push_back(c);
    }
  }
  // The last statement may have no semicolon, so what remains is flushed here.
  flush();
  return out;
}

std::string statement_first_keyword(std::string_view statement) {
  std::string_view text = strip_leading_comments(statement);
  // The word runs up to a space or a control character from tab to carriage return: "select\n1"
  // gives SELECT. Blank or comment-only text gives an empty word.
  std::size_t end = 0;
  while (end < text.size() && text[end] != ' ' && (text[end] < '\t' || text[end] > '\r')) ++end;
  std::string word(text.substr(0, end));
  for (char& c : word)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return word;
}

bool statement_returns_rows(std::string_view statement) {
  static constexpr std::array<std::string_view, 12> kWords{"SELECT",   "WITH",    "VALUES",  "TABLE",
                                                            "SHOW",     "DESC",    "DESCRIBE", "EXPLAIN",
                                                            "EXECUTE",  "ANALYZE", "CALL",    "CHECK"};
  std::string word = statement_first_keyword(statement);
  for (std::string_view candidate : kWords)
    if (word == candidate) return true;
  return false;
}

std::string format_statement_error(std::size_t index, std::size_t total, std::string_view statement,
                                   std::string_view error) {
  std::string_view excerpt = core::trim_unicode_white_space(statement);
  std::string_view text = core::trim_unicode_white_space(error);
  // At most one prefix is removed, since the loop stops at the first match.
  for (std::string_view prefix : {"Query error: ", "Connection error: ", "Store error: ", "Security error: "}) {
    if (text.starts_with(prefix)) {
      text.remove_prefix(prefix.size());
      break;
    }
  }
  // `index` counts from zero and so equals the number of statements before this one: index 2 of 5
  // reads "Statement 3 of 5 failed (2 already applied)". The SQL is cut to its first 800 bytes.
  return "Statement " + std::to_string(index + 1) + " of " + std::to_string(total) + " failed (" +
         std::to_string(index) + " already applied).\n--- SQL ---\n" + std::string(excerpt.substr(0, 800)) +
         "\n--- Error ---\n" + std::string(core::trim_unicode_white_space(text));
}

namespace {
std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}
}  // namespace

// A substring match, so "MATERIALIZED VIEW" counts as a view as well.
bool is_view_type(std::string_view type) { return upper_ascii(type).find("VIEW") != std::string::npos; }

bool is_routine_type(std::string_view type) { return !routine_keyword(type).empty(); }

std::string routine_keyword(std::string_view type) {
  std::string upper = upper_ascii(type);
  // PROCEDURE is tested first and wins if a type holds both words. The empty result at the end is
  // what is_routine_type reads as not a routine.
  if (upper.find("PROCEDURE") != std::string::npos) return "PROCEDURE";
  if (upper.find("FUNCTION") != std::string::npos || upper.find("ROUTINE") != std::string::npos) return "FUNCTION";
  return {};
}

}  // namespace quorvel::db
