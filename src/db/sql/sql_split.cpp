#include "db/sql/sql_split.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "core/unicode_text.hpp"

namespace quorvel::db {

namespace {

bool is_blank(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word_start(char c) { return is_letter(c) || c == '_'; }
bool is_word_char(char c) { return is_word_start(c) || is_digit(c); }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// True when `word` (as written) equals the upper-case keyword `upper_keyword`.
bool word_is(std::string_view word, std::string_view upper_keyword) {
  if (word.size() != upper_keyword.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (upper(word[i]) != upper_keyword[i]) return false;
  }
  return true;
}

template <std::size_t N>
bool word_in(std::string_view word, const std::array<std::string_view, N>& upper_keywords) {
  return std::any_of(upper_keywords.begin(), upper_keywords.end(),
                     [word](std::string_view keyword) { return word_is(word, keyword); });
}

// MySQL's "#" comment. Not when "#" is followed by a word character or by
// "#", ">" or "-": those are SQL Server temporary tables (#t, ##t) and
// PostgreSQL operators (#>, #>>, #-, ##), which must not swallow the line.
bool starts_hash_comment(std::string_view text, std::size_t pos) {
  if (text[pos] != '#') return false;
  if (pos + 1 >= text.size()) return true;
  const char next = text[pos + 1];
  return !(is_word_char(next) || next == '#' || next == '>' || next == '-');
}

bool starts_line_comment(std::string_view text, std::size_t pos) {
  return (text[pos] == '-' && pos + 1 < text.size() && text[pos + 1] == '-') || starts_hash_comment(text, pos);
}

bool starts_block_comment(std::string_view text, std::size_t pos) {
  return text[pos] == '/' && pos + 1 < text.size() && text[pos + 1] == '*';
}

// The end of the block comment opened at `pos`: after the first "*/" that
// begins at least two bytes after the "/", or the text's length.
std::size_t block_comment_end(std::string_view text, std::size_t pos) {
  const std::size_t close = text.find("*/", pos + 2);
  return close == std::string_view::npos ? text.size() : close + 2;
}

bool is_quote(char c) { return c == '\'' || c == '"' || c == '`'; }

// The word at `pos` as written, or empty.
std::string_view word_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size() || !is_word_start(text[pos])) return {};
  std::size_t end = pos + 1;
  while (end < text.size() && is_word_char(text[end])) ++end;
  return text.substr(pos, end - pos);
}

// The first position at or after `pos` that is not a blank and does not
// start a comment (or the text's length).
std::size_t skip_whitespace_and_comments(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    if (is_blank(text[pos])) {
      ++pos;
    } else if (starts_line_comment(text, pos)) {
      const std::size_t line_feed = text.find('\n', pos);
      if (line_feed == std::string_view::npos) return text.size();
      pos = line_feed;
    } else if (starts_block_comment(text, pos)) {
      pos = block_comment_end(text, pos);
    } else {
      break;
    }
  }
  return std::min(pos, text.size());
}

// The word at `pos`, upper-cased, and the position after it; none when no
// word starts there.
std::optional<std::pair<std::string, std::size_t>> read_keyword_upper(std::string_view text, std::size_t pos) {
  const std::string_view word = word_at(text, pos);
  if (word.empty()) return std::nullopt;
  std::string result(word);
  for (char& c : result) c = upper(c);
  return std::make_pair(std::move(result), pos + word.size());
}

// `pos` holds a quote character (' " `): the position after its closing
// quote, or the text's length. A doubled quote stays inside; inside '...'
// a backslash escapes the next character.
std::size_t quote_skip(std::string_view text, std::size_t pos) {
  const char quote = text[pos];
  std::size_t i = pos + 1;
  while (i < text.size()) {
    const char c = text[i];
    if (c == quote) {
      if (i + 1 < text.size() && text[i + 1] == quote) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    i += (quote == '\'' && c == '\\') ? 2 : 1;
  }
  return text.size();
}

// When `pos` opens a dollar-quoted body ($$ or $tag$, not right after an
// identifier character): the position after its closing tag, or the text's
// length when it is not closed. None otherwise.
std::optional<std::size_t> dollar_quote_skip(std::string_view text, std::size_t pos) {
  if (pos >= text.size() || text[pos] != '$') return std::nullopt;
  if (pos > 0 && (is_word_char(text[pos - 1]) || text[pos - 1] == '$')) return std::nullopt;
  std::size_t i = pos + 1;
  if (i < text.size() && is_word_start(text[i])) {
    while (i < text.size() && is_word_char(text[i])) ++i;
  }
  if (i >= text.size() || text[i] != '$') return std::nullopt;
  const std::string_view tag = text.substr(pos, i + 1 - pos);
  const std::size_t close = text.find(tag, i + 1);
  return close == std::string_view::npos ? text.size() : close + tag.size();
}

}  // namespace

std::vector<std::string> leading_keywords(std::string_view text, std::size_t count) {
  std::vector<std::string> words;
  text = strip_leading_comments(text);
  std::size_t pos = 0;
  while (words.size() < count) {
    pos = skip_whitespace_and_comments(text, pos);
    if (pos >= text.size()) break;
    if (is_quote(text[pos])) {
      pos = quote_skip(text, pos);
      continue;
    }
    if (const auto dollar_end = dollar_quote_skip(text, pos)) {
      pos = *dollar_end;
      continue;
    }
    if (auto word = read_keyword_upper(text, pos)) {
      pos = word->second;
      words.push_back(std::move(word->first));
    } else {
      ++pos;
    }
  }
  return words;
}

namespace {

constexpr std::array<std::string_view, 30> kStatementKeywords{
    "SHOW",   "DESCRIBE", "DESC",     "EXPLAIN",  "CREATE",  "ALTER",      "DROP",    "INSERT",
    "UPDATE", "DELETE",   "CALL",     "SET",      "USE",     "TRUNCATE",   "REPLACE", "GRANT",
    "REVOKE", "BEGIN",    "COMMIT",   "ROLLBACK", "PREPARE", "DEALLOCATE", "EXECUTE", "LOAD",
    "ANALYZE", "CHECK",   "OPTIMIZE", "HANDLER",  "DO",      "MERGE"};

constexpr std::array<std::string_view, 19> kJoiningEndings{
    " IN",   " EXISTS", " JOIN", " FROM", " WHERE", " AND",   " OR",    " SET",       " VALUES", " BY",
    " ON",   " USING",  " WHEN", " THEN", " ELSE",  " UNION", " INTERSECT", " EXCEPT", " AS"};

constexpr std::array<std::string_view, 5> kJoiningLines{"UNION", "INTERSECT", "UNION ALL", "EXCEPT",
                                                        "UNION DISTINCT"};

constexpr std::array<std::string_view, 4> kRoutineWords{"FUNCTION", "PROCEDURE", "TRIGGER", "EVENT"};
constexpr std::array<std::string_view, 8> kNonRoutineWords{"VIEW",  "USER",   "ROLE",     "TABLE",
                                                           "INDEX", "SCHEMA", "DATABASE", "TEMPORARY"};
constexpr std::array<std::string_view, 5> kCompoundEnds{"IF", "LOOP", "CASE", "WHILE", "REPEAT"};

struct ScanState {
  bool statement_start = true;
  int paren_depth = 0;
  bool routine = false;
  int block_depth = 0;
  int dml = 0;
  bool explain_prefix = false;
  bool with_pending = false;
  bool with_main_seen = false;
};

class Splitter {
 public:
  explicit Splitter(std::string_view text) : text_(text) {}

  std::vector<std::string> run() {
    std::vector<std::size_t> splits{0};
    const std::size_t n = text_.size();
    std::size_t pos = 0;
    while (pos < n) {
      const char c = text_[pos];
      if (c == '\n') {
        if (line_break_splits(pos)) {
          splits.push_back(pos + 1);
          state_ = ScanState{};
        }
        ++pos;
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f') {
        ++pos;
      } else if (is_quote(c)) {
        pos = quote_skip(text_, pos);
        state_.statement_start = false;
      } else if (c == '$') {
        const auto end = dollar_quote_skip(text_, pos);
        pos = end ? *end : pos + 1;
        state_.statement_start = false;
      } else if (c == '(') {
        ++state_.paren_depth;
        state_.statement_start = false;
        ++pos;
      } else if (c == ')') {
        if (state_.paren_depth > 0) --state_.paren_depth;
        state_.statement_start = false;
        ++pos;
      } else if (starts_line_comment(text_, pos)) {
        const std::size_t line_feed = text_.find('\n', pos);
        if (line_feed == std::string_view::npos) break;
        pos = line_feed;  // scanned next as a line feed
      } else if (starts_block_comment(text_, pos)) {
        pos = block_comment_end(text_, pos);
      } else if (is_word_start(c)) {
        const std::string_view word = word_at(text_, pos);
        apply_word(word, pos + word.size());
        state_.statement_start = false;
        pos += word.size();
      } else if (c == ';') {
        ++pos;
        if (!(state_.routine && state_.block_depth > 0)) {
          splits.push_back(pos);
          state_ = ScanState{};
        }
      } else {
        state_.statement_start = false;
        ++pos;
      }
    }
    splits.push_back(n);
    return build_pieces(splits);
  }

 private:
  void apply_word(std::string_view word, std::size_t after) {
    if (state_.statement_start) {
      if (word_is(word, "WITH")) {
        state_.with_pending = true;
        state_.with_main_seen = false;
        state_.dml = 0;
        state_.explain_prefix = false;
      } else {
        state_.explain_prefix = word_is(word, "EXPLAIN") || word_is(word, "DESCRIBE") || word_is(word, "DESC");
        state_.dml = word_dml_kind(word);
        state_.with_pending = false;
        state_.with_main_seen = false;
        if (word_is(word, "CREATE")) detect_routine(after);
      }
    } else {
      const bool top = state_.paren_depth == 0;
      if (top && state_.explain_prefix && word_is(word, "WITH")) {
        state_.with_pending = true;
        state_.with_main_seen = false;
        state_.dml = 0;
        state_.explain_prefix = false;
        return;
      }
      if (state_.explain_prefix && top &&
          (word_is(word, "SELECT") || word_is(word, "INSERT") || word_is(word, "UPDATE") ||
           word_is(word, "DELETE") || word_is(word, "VALUES") || word_is(word, "TABLE"))) {
        state_.dml = word_dml_kind(word);
        state_.explain_prefix = false;
      }
      if (top && state_.dml != 0) {
        if (word_is(word, "SET") || (state_.dml == 2 && word_is(word, "VALUES"))) state_.dml = 0;
      }
      if (state_.with_pending && !state_.with_main_seen && top &&
          (word_is(word, "SELECT") || word_is(word, "TABLE") || word_is(word, "VALUES"))) {
        state_.with_main_seen = true;
      }
    }
    if (state_.routine) {
      if (word_is(word, "BEGIN")) {
        ++state_.block_depth;
      } else if (word_is(word, "END")) {
        const std::string_view next = word_at(text_, skip_whitespace_and_comments(text_, after));
        if (!word_in(next, kCompoundEnds) && state_.block_depth > 0) --state_.block_depth;
      }
    }
  }

  static int word_dml_kind(std::string_view word) {
    if (word_is(word, "UPDATE")) return 1;
    if (word_is(word, "INSERT") || word_is(word, "REPLACE")) return 2;
    return 0;
  }

  void detect_routine(std::size_t after_create) {
    const std::size_t start = skip_whitespace_and_comments(text_, after_create);
    for (const std::string& word : leading_keywords(text_.substr(start), 12)) {
      if (word_in(std::string_view(word), kRoutineWords)) {
        state_.routine = true;
        state_.block_depth = 0;
        return;
      }
      if (word_in(std::string_view(word), kNonRoutineWords)) return;
    }
  }

  bool line_break_splits(std::size_t line_feed) {
    if (state_.routine || state_.block_depth != 0 || state_.paren_depth > 0 || state_.statement_start) return false;
    const std::size_t next = next_significant(line_feed + 1);
    const std::string_view word = word_at(text_, next);
    if (word.empty()) return false;
    if (word_is(word, "CHECK")) {
      const std::size_t after = skip_whitespace_and_comments(text_, next + word.size());
      if (after < text_.size() && text_[after] == '(') return false;
    }
    if (word_is(word, "SET") && state_.dml != 0) return false;
    if (word_in(word, kStatementKeywords)) return true;
    if (word_is(word, "SELECT") || word_is(word, "WITH")) return select_line_splits(line_feed);
    return false;
  }

  // skip_whitespace_and_comments from a line feed's next byte, remembered so
  // that a long run of blank lines is skipped once, not once per line.
  std::size_t next_significant(std::size_t from) {
    if (from >= cached_from_ && from <= cached_result_) return cached_result_;
    cached_from_ = from;
    cached_result_ = skip_whitespace_and_comments(text_, from);
    return cached_result_;
  }

  bool select_line_splits(std::size_t line_feed) const {
    if (state_.with_pending && !state_.with_main_seen) return false;
    std::size_t last = line_feed;
    while (last > 0 && is_blank(text_[last - 1])) --last;
    if (last == 0) return true;
    const std::size_t line_end = last;  // one past the last non-blank character
    const std::size_t previous_feed = text_.rfind('\n', line_end - 1);
    const std::size_t line_start = previous_feed == std::string_view::npos ? 0 : previous_feed + 1;
    std::string_view raw = text_.substr(line_start, line_end - line_start);
    // Trim the end only: leading blanks stay part of the line.
    const std::string_view trimmed_both = core::trim_unicode_white_space(raw);
    raw = raw.substr(0, static_cast<std::size_t>(trimmed_both.data() - raw.data()) + trimmed_both.size());
    if (raw.empty()) return true;
    std::string line(raw);
    for (char& c : line) c = upper(c);
    if (line.back() == ',' || line.back() == '(') return false;
    if (std::find(kJoiningLines.begin(), kJoiningLines.end(), std::string_view(line)) != kJoiningLines.end()) {
      return false;
    }
    for (std::string_view ending : kJoiningEndings) {
      if (std::string_view(line).ends_with(ending)) return false;
    }
    return true;
  }

  std::vector<std::string> build_pieces(const std::vector<std::size_t>& splits) const {
    std::vector<std::string> pieces;
    pieces.reserve(splits.size() - 1);
    for (std::size_t i = 0; i + 1 < splits.size(); ++i) {
      std::string_view piece = core::trim_unicode_white_space(text_.substr(splits[i], splits[i + 1] - splits[i]));
      while (!piece.empty() && piece.back() == ';') piece.remove_suffix(1);
      piece = strip_leading_comments(piece);
      if (!piece.empty()) pieces.emplace_back(piece);
    }
    return pieces;
  }

  std::string_view text_;
  ScanState state_{};
  std::size_t cached_from_ = 1;
  std::size_t cached_result_ = 0;
};

}  // namespace

std::vector<std::string> split_sql_statements(std::string_view text) { return Splitter(text).run(); }

std::string_view strip_leading_comments(std::string_view text) {
  return core::trim_unicode_white_space(text.substr(skip_whitespace_and_comments(text, 0)));
}

std::string truncate_chars(std::string_view text, std::size_t max_chars) {
  const std::string_view kept = core::first_characters(text, max_chars);
  if (kept.size() == text.size()) return std::string(text);
  return std::string(kept) + "\xE2\x80\xA6";
}

}  // namespace quorvel::db
