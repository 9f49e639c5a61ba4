#include "db/sql/sql_split.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "core/unicode_text.hpp"
#include "db/sql/engine_reading.hpp"
#include "sql_lex/sql_lexer.hpp"

namespace quorvel::db {

namespace {

bool is_blank(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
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

bool is_white_or_comment(const sql_lex::SqlToken& token) {
  return token.kind == sql_lex::TokenKind::kWhiteSpace || token.kind == sql_lex::TokenKind::kLineComment ||
         token.kind == sql_lex::TokenKind::kBlockComment;
}

std::string_view text_of(std::string_view text, const sql_lex::SqlToken& token) {
  return text.substr(token.begin, token.end - token.begin);
}

// The first token from `pos` on that is neither white space nor a comment;
// `pos` stands where a token begins or inside white space.
std::optional<sql_lex::SqlToken> significant_token_from(std::string_view text, sql_lex::SqlReading reading,
                                                        std::size_t pos) {
  sql_lex::SqlLexer lexer(text, reading, pos);
  sql_lex::SqlToken token;
  while (lexer.next(token)) {
    if (!is_white_or_comment(token)) return token;
  }
  return std::nullopt;
}

// `text` after its leading white space and comments, trimmed.
std::string_view strip_leading_comments_read(std::string_view text, sql_lex::SqlReading reading) {
  const std::optional<sql_lex::SqlToken> first = significant_token_from(text, reading, 0);
  return core::trim_unicode_white_space(text.substr(first ? first->begin : text.size()));
}

// The word that stands at `token`, or empty.
std::string_view word_of(std::string_view text, const std::optional<sql_lex::SqlToken>& token) {
  return token && token->kind == sql_lex::TokenKind::kWord ? text_of(text, *token) : std::string_view();
}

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

// How far CREATE looks for the kind of object it makes.
constexpr std::size_t kRoutineWordsLookedAt = 12;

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
  Splitter(std::string_view text, sql_lex::SqlReading reading) : text_(text), reading_(reading) {}

  std::vector<std::string> run() {
    std::vector<std::size_t> splits{0};
    sql_lex::SqlLexer lexer(text_, reading_);
    sql_lex::SqlToken token;
    while (lexer.next(token)) {
      switch (token.kind) {
        case sql_lex::TokenKind::kWhiteSpace:
          for (std::size_t at = token.begin; at < token.end; ++at) {
            if (text_[at] == '\n' && line_break_splits(at)) {
              splits.push_back(at + 1);
              state_ = ScanState{};
            }
          }
          break;
        case sql_lex::TokenKind::kLineComment:
        case sql_lex::TokenKind::kBlockComment:
          break;
        case sql_lex::TokenKind::kWord:
          apply_word(text_of(text_, token), token.end);
          state_.statement_start = false;
          break;
        case sql_lex::TokenKind::kSymbol:
          take_symbol(text_[token.begin], token.end, splits);
          break;
        default:
          state_.statement_start = false;
          break;
      }
    }
    splits.push_back(text_.size());
    return build_pieces(splits);
  }

 private:
  void take_symbol(char symbol, std::size_t after, std::vector<std::size_t>& splits) {
    if (symbol == ';') {
      if (!(state_.routine && state_.block_depth > 0)) {
        splits.push_back(after);
        state_ = ScanState{};
      }
      return;
    }
    if (symbol == '(') ++state_.paren_depth;
    if (symbol == ')' && state_.paren_depth > 0) --state_.paren_depth;
    state_.statement_start = false;
  }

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
        const std::string_view next = word_of(text_, significant_token_from(text_, reading_, after));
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
    sql_lex::SqlLexer lexer(text_, reading_, after_create);
    sql_lex::SqlToken token;
    std::size_t words = 0;
    while (words < kRoutineWordsLookedAt && lexer.next(token)) {
      if (token.kind != sql_lex::TokenKind::kWord) continue;
      ++words;
      const std::string_view word = text_of(text_, token);
      if (word_in(word, kRoutineWords)) {
        state_.routine = true;
        state_.block_depth = 0;
        return;
      }
      if (word_in(word, kNonRoutineWords)) return;
    }
  }

  bool line_break_splits(std::size_t line_feed) {
    if (state_.routine || state_.block_depth != 0 || state_.paren_depth > 0 || state_.statement_start) return false;
    const std::optional<sql_lex::SqlToken> next = next_significant(line_feed + 1);
    const std::string_view word = word_of(text_, next);
    if (word.empty()) return false;
    if (word_is(word, "CHECK")) {
      const std::optional<sql_lex::SqlToken> after = significant_token_from(text_, reading_, next->end);
      if (after && after->kind == sql_lex::TokenKind::kSymbol && text_[after->begin] == '(') return false;
    }
    if (word_is(word, "SET") && state_.dml != 0) return false;
    if (word_in(word, kStatementKeywords)) return true;
    if (word_is(word, "SELECT") || word_is(word, "WITH")) return select_line_splits(line_feed);
    return false;
  }

  // significant_token_from a line feed's next byte, remembered so that a
  // long run of blank and comment lines is read once, not once per line.
  std::optional<sql_lex::SqlToken> next_significant(std::size_t from) {
    if (cached_from_ && from >= *cached_from_ && (!cached_token_ || from <= cached_token_->begin)) {
      return cached_token_;
    }
    cached_from_ = from;
    cached_token_ = significant_token_from(text_, reading_, from);
    return cached_token_;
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
      piece = strip_leading_comments_read(piece, reading_);
      if (!piece.empty()) pieces.emplace_back(piece);
    }
    return pieces;
  }

  std::string_view text_;
  sql_lex::SqlReading reading_;
  ScanState state_{};
  std::optional<std::size_t> cached_from_{};
  std::optional<sql_lex::SqlToken> cached_token_{};
};

}  // namespace

std::vector<std::string> split_sql_statements(std::string_view text, std::optional<EngineKind> engine) {
  return Splitter(text, engine_reading(engine)).run();
}

std::vector<std::string> leading_keywords(std::string_view text, std::size_t count, std::optional<EngineKind> engine) {
  const std::string_view rest = strip_leading_comments(text, engine);
  std::vector<std::string> words;
  sql_lex::SqlLexer lexer(rest, engine_reading(engine));
  sql_lex::SqlToken token;
  while (words.size() < count && lexer.next(token)) {
    if (token.kind != sql_lex::TokenKind::kWord) continue;
    std::string word(text_of(rest, token));
    for (char& c : word) c = upper(c);
    words.push_back(std::move(word));
  }
  return words;
}

std::string_view strip_leading_comments(std::string_view text, std::optional<EngineKind> engine) {
  return strip_leading_comments_read(text, engine_reading(engine));
}

std::string truncate_chars(std::string_view text, std::size_t max_chars) {
  const std::string_view kept = core::first_characters(text, max_chars);
  if (kept.size() == text.size()) return std::string(text);
  return std::string(kept) + "\xE2\x80\xA6";
}

}  // namespace quorvel::db
