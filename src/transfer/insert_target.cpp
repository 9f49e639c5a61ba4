#include "transfer/insert_target.hpp"

#include "core/ascii_text.hpp"
#include "db/sql/sql_split.hpp"

namespace quorvel::transfer {
namespace {

bool is_word_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_word_char(char c) { return is_word_start(c) || (c >= '0' && c <= '9'); }

// The position of the next character that is not a blank, a "--" line
// comment or a block comment.
std::size_t skip_blanks_and_comments(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      ++pos;
    } else if (text.substr(pos, 2) == "--") {
      const std::size_t end = text.find('\n', pos);
      pos = end == std::string_view::npos ? text.size() : end + 1;
    } else if (text.substr(pos, 2) == "/*") {
      const std::size_t end = text.find("*/", pos + 2);
      pos = end == std::string_view::npos ? text.size() : end + 2;
    } else {
      break;
    }
  }
  return pos;
}

// The upper-cased word at `pos` (after blanks and comments) and the
// position after it; none when no word starts there.
std::optional<std::pair<std::string, std::size_t>> read_keyword_upper(std::string_view text, std::size_t pos) {
  pos = skip_blanks_and_comments(text, pos);
  if (pos >= text.size() || !is_word_start(text[pos])) return std::nullopt;
  std::size_t end = pos;
  while (end < text.size() && is_word_char(text[end])) ++end;
  return std::pair{core::ascii_upper(text.substr(pos, end - pos)), end};
}

}  // namespace

std::optional<std::pair<std::string, std::size_t>> read_sql_identifier(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return std::nullopt;
  const char quote = text[pos];
  if (quote == '"' || quote == '\'' || quote == '`') {
    std::string name;
    for (std::size_t i = pos + 1; i < text.size(); ++i) {
      if (text[i] != quote) {
        name.push_back(text[i]);
      } else if (i + 1 < text.size() && text[i + 1] == quote) {
        name.push_back(quote);
        ++i;
      } else {
        return std::pair{std::move(name), i + 1};
      }
    }
    return std::nullopt;
  }
  return read_keyword_upper(text, pos);
}

std::optional<InsertTarget> read_insert_target(std::string_view statement) {
  const std::string_view text = db::strip_leading_comments(statement);
  auto word = read_keyword_upper(text, 0);
  if (!word || word->first != "INSERT") return std::nullopt;
  word = read_keyword_upper(text, word->second);
  if (word && word->first == "OR") {
    word = read_keyword_upper(text, word->second);
    if (!word) return std::nullopt;
    word = read_keyword_upper(text, word->second);
  }
  if (!word || word->first != "INTO") return std::nullopt;
  const auto first = read_sql_identifier(text, skip_blanks_and_comments(text, word->second));
  if (!first) return std::nullopt;
  const std::size_t after = skip_blanks_and_comments(text, first->second);
  if (after >= text.size() || text[after] != '.') return InsertTarget{.table = first->first};
  const auto second = read_sql_identifier(text, skip_blanks_and_comments(text, after + 1));
  if (!second) return std::nullopt;
  return InsertTarget{.schema = first->first, .table = second->first};
}

bool insert_target_matches(const InsertTarget& target, const db::TableRef& table,
                           std::string_view unqualified_schema) {
  const std::string_view schema = target.schema ? std::string_view(*target.schema) : unqualified_schema;
  return core::equals_ignoring_ascii_case(schema, table.schema) &&
         core::equals_ignoring_ascii_case(target.table, table.name);
}

}  // namespace quorvel::transfer
