#pragma once
// A bound on one statement of an SQL file, checked while the file is read:
// a file of many short lines that never reaches a ";" would otherwise be
// kept whole, however large, before the splitter ever sees it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "db/model/engine_profile.hpp"
#include "sql_lex/sql_lexer.hpp"

namespace quorvel::sql_script {

// The longest statement an SQL file may hold, as long as the longest line.
inline constexpr std::size_t kMaxScriptStatementBytes = std::size_t{256} * 1024 * 1024;

// Fed the file's bytes in order, in pieces of any size. A statement here
// runs from its first byte that is not white space to the next ";" that
// stands outside quotes, comments and dollar bodies, as the SQL lexer reads
// them in the dialect of `engine` (the splitter's dialect-free reading
// without one), so it agrees with the splitter on where quotes and comments
// end. A routine body's own ";" end a piece early (the bound is then
// looser, never stricter, than the splitter's statements), and statements a
// dump would separate only by line breaks count as one, which a dump never
// writes. Keeps no more of the file than a dollar tag.
class StatementBound {
 public:
  explicit StatementBound(std::size_t max_bytes = kMaxScriptStatementBytes,
                          std::optional<db::EngineKind> engine = std::nullopt);

  // Throws core::AppError (Store) "statement at line {n} (from byte {b}) is
  // longer than {max} bytes" once the open statement passes the bound.
  void take(std::string_view chunk);

 private:
  void open_at(std::uint64_t begin, std::string_view chunk);
  // Counts the line feeds of `chunk` before offset `up_to`.
  void count_lines(std::string_view chunk, std::uint64_t up_to);
  void check(std::uint64_t end) const;

  std::size_t max_bytes_;
  sql_lex::SqlLexer lexer_;
  bool open_ = false;
  std::uint64_t start_ = 0;
  std::uint64_t start_line_ = 0;
  std::uint64_t line_ = 1;      // of the byte at `counted_`
  std::uint64_t counted_ = 0;   // line feeds are counted up to this offset
  std::uint64_t offset_ = 0;    // of the chunk being taken
};

}  // namespace quorvel::sql_script
