#include "sql_script/statement_bound.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/app_error.hpp"
#include "db/sql/engine_reading.hpp"

namespace quorvel::sql_script {

StatementBound::StatementBound(std::size_t max_bytes, std::optional<db::EngineKind> engine)
    : max_bytes_(max_bytes), lexer_(db::engine_reading(engine)) {}

void StatementBound::take(std::string_view chunk) {
  lexer_.feed(chunk);
  sql_lex::SqlToken token;
  while (lexer_.next(token)) {
    if (token.kind == sql_lex::TokenKind::kWhiteSpace) continue;
    // A ";" is decided by its own byte, so it lies in this chunk.
    if (token.kind == sql_lex::TokenKind::kSymbol && token.begin >= offset_ && chunk[token.begin - offset_] == ';') {
      if (open_) {
        check(token.begin);
        open_ = false;
      }
    } else if (!open_) {
      open_at(token.begin, chunk);
    }
  }
  // A token begun but not ended in this chunk opens its statement already:
  // a long literal must not pass the bound unseen.
  if (const std::optional<std::uint64_t> begin = lexer_.unfinished_begin(); begin && !open_) open_at(*begin, chunk);
  count_lines(chunk, offset_ + chunk.size());
  offset_ += chunk.size();
  check(offset_);
}

void StatementBound::count_lines(std::string_view chunk, std::uint64_t up_to) {
  const std::string_view counted = chunk.substr(counted_ - offset_, up_to - counted_);
  line_ += static_cast<std::uint64_t>(std::count(counted.begin(), counted.end(), '\n'));
  counted_ = up_to;
}

// Every token that opens a statement begins in the chunk being taken: one
// begun in an earlier chunk opened its statement then.
void StatementBound::open_at(std::uint64_t begin, std::string_view chunk) {
  count_lines(chunk, begin);
  open_ = true;
  start_ = begin;
  start_line_ = line_;
}

void StatementBound::check(std::uint64_t end) const {
  if (open_ && end - start_ > max_bytes_) {
    throw core::AppError::store(fmt::format("statement at line {} (from byte {}) is longer than {} bytes", start_line_,
                                            start_, max_bytes_));
  }
}

}  // namespace quorvel::sql_script
