/*
 * Builds the texts and figures that statement runs report: the failure message, the one-line
 * preview, the rows-or-not answer, elapsed time and capped sums. The functions keep no state
 * between calls; both text builders shorten through truncate_chars, and the rows test rests on the
 * first keyword.
 */
#include "db/sql/statement_frame.hpp"

#include <limits>

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/unicode_text.hpp"
#include "db/sql/engine_reading.hpp"
#include "db/sql/sql_split.hpp"
#include "sql_lex/statement_head.hpp"

namespace quorvel::db {

std::string format_statement_error(std::size_t index, std::size_t total, std::string_view statement,
                                   std::string_view error) {
  const std::string excerpt = truncate_chars(core::trim_unicode_white_space(statement), 800);
  std::string_view message = core::trim_unicode_white_space(error);
  // At most one of these is removed, and the driver prefix is looked for only afterwards, so
  // "Query error: error returned from database: x" becomes "x".
  for (std::string_view prefix : {"Query error: ", "Connection error: ", "Store error: ", "Security error: "}) {
    if (message.starts_with(prefix)) {
      message.remove_prefix(prefix.size());
      break;
    }
  }
  constexpr std::string_view kDriverPrefix = "error returned from database: ";
  if (message.starts_with(kDriverPrefix)) message.remove_prefix(kDriverPrefix.size());
  message = core::trim_unicode_white_space(message);
  // The index counts from zero, so it is also the number of statements before this one: index 2 of
  // 5 reads "Statement 3 of 5 failed (2 already applied)".
  return fmt::format("Statement {} of {} failed ({} already applied).\n--- SQL ---\n{}\n--- Error ---\n{}", index + 1,
                     total, index, excerpt, message);
}

std::string statement_first_keyword(std::string_view statement, std::optional<EngineKind> engine) {
  return sql_lex::statement_first_word(statement, engine_reading(engine));
}

bool statement_returns_rows(std::string_view statement, std::optional<EngineKind> engine) {
  static constexpr std::array<std::string_view, 12> kRowWords{"SELECT", "WITH",    "VALUES",  "TABLE",
                                                              "SHOW",   "DESC",    "DESCRIBE", "EXPLAIN",
                                                              "EXECUTE", "ANALYZE", "CALL",    "CHECK"};
  // The keyword arrives upper-cased, so plain equality is enough; an empty one matches nothing and
  // gives false.
  const std::string word = statement_first_keyword(statement, engine);
  for (std::string_view candidate : kRowWords) {
    if (word == candidate) return true;
  }
  return false;
}

std::string statement_preview_text(std::string_view text, std::size_t max_chars) {
  // Enough text for the cut: at most four bytes per character.
  const std::size_t enough = 4 * max_chars + 8;
  std::string joined;
  joined.reserve(std::min(text.size(), enough + 1));
  std::size_t pos = 0;
  bool pending_blank = false;
  // Runs between blanks are copied whole: a script run previews every
  // statement, so this is on the path of each one.
  while (pos < text.size() && joined.size() <= enough) {
    if (const std::size_t blank = core::white_space_length_at(text, pos)) {
      // Leading blanks leave this false, and trailing ones are never written because the blank
      // waits for another run.
      pending_blank = !joined.empty();
      pos += blank;
      continue;
    }
    if (pending_blank) joined.push_back(' ');
    pending_blank = false;
    // With max_chars 10, enough is 48 and a run may fill joined to 49 bytes, at least 13
    // characters, so truncate_chars still sees that text was cut.
    const std::size_t limit = std::min(text.size(), pos + (enough + 1 - joined.size()));
    std::size_t end = pos + 1;
    while (end < limit && core::white_space_length_at(text, end) == 0) ++end;
    joined.append(text, pos, end - pos);
    pos = end;
  }
  return truncate_chars(joined, max_chars);
}

std::uint64_t millis_since(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Comparing against max - b avoids the overflow that testing a + b would already have suffered.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace quorvel::db
