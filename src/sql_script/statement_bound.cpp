#include "sql_script/statement_bound.hpp"

#include <fmt/format.h>

#include "core/app_error.hpp"

namespace quorvel::sql_script {
namespace {

bool is_blank(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_word_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_word_char(char c) { return is_word_start(c) || (c >= '0' && c <= '9'); }

}  // namespace

void StatementBound::take(std::string_view chunk) {
  for (const char c : chunk) {
    take_byte(c);
    ++offset_;
    if (c == '\n') ++line_;
  }
  check(offset_);
}

void StatementBound::take_byte(char c) {
  switch (mode_) {
    case Mode::kCode:
      take_code(c);
      return;
    case Mode::kQuote:
      if (quote_ == '\'' && c == '\\') {
        mode_ = Mode::kQuoteEscape;
      } else if (c == quote_) {
        // A doubled quote closes and opens again, which keeps it inside.
        mode_ = Mode::kCode;
        previous_ = c;
      }
      return;
    case Mode::kQuoteEscape:
      mode_ = Mode::kQuote;
      return;
    case Mode::kLineComment:
      if (c == '\n') {
        mode_ = Mode::kCode;
        previous_ = c;
      }
      return;
    case Mode::kBlockComment:
      if (block_star_ && c == '/') {
        mode_ = Mode::kCode;
        previous_ = '\0';  // the "/" that closed it opens nothing
      }
      block_star_ = c == '*';
      return;
    case Mode::kHash:
      // "#" is MySQL's comment unless a word, "#", ">" or "-" follows it
      // (SQL Server's #temp tables, PostgreSQL's #> operators).
      if (is_word_char(c) || c == '#' || c == '>' || c == '-') {
        mode_ = Mode::kCode;
        previous_ = '#';
        take_code(c);
      } else {
        mode_ = c == '\n' ? Mode::kCode : Mode::kLineComment;
        previous_ = c;
      }
      return;
    case Mode::kDollarTag:
      if (c == '$') {
        dollar_tag_ += c;
        tag_matched_ = 0;
        mode_ = Mode::kDollarBody;
      } else if (dollar_tag_.size() == 1 ? is_word_start(c) : is_word_char(c)) {
        dollar_tag_ += c;
      } else {
        mode_ = Mode::kCode;
        previous_ = dollar_tag_.back();
        take_code(c);
      }
      return;
    case Mode::kDollarBody:
      // The tag holds "$" only at its ends, so after a mismatch only this
      // byte can begin it again.
      if (c == dollar_tag_[tag_matched_]) {
        if (++tag_matched_ == dollar_tag_.size()) {
          mode_ = Mode::kCode;
          previous_ = c;
        }
      } else {
        tag_matched_ = c == '$' ? 1 : 0;
      }
      return;
  }
}

void StatementBound::take_code(char c) {
  if (!open_ && !is_blank(c) && c != ';') {
    open_ = true;
    start_ = offset_;
    start_line_ = line_;
  }
  switch (c) {
    case ';':
      if (open_) close_statement();
      break;
    case '\'':
    case '"':
    case '`':
      quote_ = c;
      mode_ = Mode::kQuote;
      break;
    case '-':
      if (previous_ == '-') mode_ = Mode::kLineComment;
      break;
    case '*':
      if (previous_ == '/') {
        block_star_ = false;  // the "*" of "/*" closes nothing
        mode_ = Mode::kBlockComment;
      }
      break;
    case '#':
      mode_ = Mode::kHash;
      break;
    case '$':
      if (!is_word_char(previous_) && previous_ != '$') {
        dollar_tag_ = "$";
        mode_ = Mode::kDollarTag;
      }
      break;
    default:
      break;
  }
  previous_ = c;
}

void StatementBound::close_statement() {
  check(offset_);
  open_ = false;
}

void StatementBound::check(std::uint64_t end) const {
  if (open_ && end - start_ > max_bytes_) {
    throw core::AppError::store(fmt::format("statement at line {} (from byte {}) is longer than {} bytes", start_line_,
                                            start_, max_bytes_));
  }
}

}  // namespace quorvel::sql_script
