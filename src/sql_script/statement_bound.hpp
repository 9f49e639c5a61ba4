#pragma once
// A bound on one statement of an SQL file, checked while the file is read:
// a file of many short lines that never reaches a ";" would otherwise be
// kept whole, however large, before the splitter ever sees it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel::sql_script {

// The longest statement an SQL file may hold, as long as the longest line.
inline constexpr std::size_t kMaxScriptStatementBytes = std::size_t{256} * 1024 * 1024;

// Fed the file's bytes in order, in pieces of any size. A statement here
// runs from its first non-blank byte to the next ";" that stands outside
// quotes ('...', "...", `...`), comments ("--", "/* */", MySQL's "#") and
// PostgreSQL dollar bodies, lexed as the splitter lexes them. So a routine
// body's own ";" end a piece early (the bound is then looser, never
// stricter, than the splitter's statements), and statements a dump would
// separate only by line breaks count as one, which a dump never writes.
class StatementBound {
 public:
  explicit StatementBound(std::size_t max_bytes = kMaxScriptStatementBytes) : max_bytes_(max_bytes) {}

  // Throws core::AppError (Store) "statement at line {n} (from byte {b}) is
  // longer than {max} bytes" once the open statement passes the bound.
  void take(std::string_view chunk);

 private:
  enum class Mode { kCode, kQuote, kQuoteEscape, kLineComment, kBlockComment, kHash, kDollarTag, kDollarBody };

  void take_byte(char c);
  void take_code(char c);
  void close_statement();
  void check(std::uint64_t end) const;

  std::size_t max_bytes_;
  Mode mode_ = Mode::kCode;
  char quote_ = '\0';
  char previous_ = '\0';       // the byte before, in code and block comments
  bool block_star_ = false;    // the last byte of a block comment was a "*" that may close it
  std::string dollar_tag_{};   // "$tag$" being read, then the body's closing tag
  std::size_t tag_matched_ = 0;
  bool open_ = false;
  std::uint64_t start_ = 0;
  std::uint64_t start_line_ = 0;
  std::uint64_t line_ = 1;
  std::uint64_t offset_ = 0;  // of the byte being taken
};

}  // namespace quorvel::sql_script
