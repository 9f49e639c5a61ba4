#include "db/sql/sql_split.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "core/unicode_text.hpp"
#include "db/sql/engine_reading.hpp"
#include "sql_lex/sql_lexer.hpp"
#include "sql_lex/statement_head.hpp"

namespace quorvel::db {

namespace {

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

// A statement whose last word is one of these goes on with a query, so a
// SELECT or WITH line after it continues it (FOR: DECLARE c CURSOR FOR).
constexpr std::array<std::string_view, 21> kJoiningWords{
    "IN",   "EXISTS", "JOIN",  "FROM",  "WHERE",     "AND",    "OR",    "SET", "VALUES", "BY", "ON",
    "USING", "WHEN",  "THEN",  "ELSE",  "UNION",     "INTERSECT", "EXCEPT", "MINUS", "AS", "FOR"};
// ... and so does ALL or DISTINCT after one of these.
constexpr std::array<std::string_view, 4> kSetOperators{"UNION", "INTERSECT", "EXCEPT", "MINUS"};

// The words that begin the statement an EXPLAIN or a WITH clause waits for.
constexpr std::array<std::string_view, 9> kInnerStatementWords{"SELECT", "WITH",   "VALUES", "TABLE",  "INSERT",
                                                               "UPDATE", "DELETE", "MERGE",  "REPLACE"};
// What may stand between EXPLAIN and its statement (PostgreSQL's options in
// parentheses aside): SQLite's QUERY PLAN, PostgreSQL's ANALYZE and VERBOSE,
// MySQL's FORMAT = name, EXTENDED and PARTITIONS.
constexpr std::array<std::string_view, 12> kExplainOptionWords{
    "QUERY", "PLAN", "ANALYZE", "ANALYSE", "VERBOSE", "FORMAT", "EXTENDED", "PARTITIONS",
    "JSON",  "TEXT", "TREE",    "TRADITIONAL"};
// The words that give an INSERT or REPLACE its rows.
constexpr std::array<std::string_view, 7> kInsertRowWords{"SELECT", "VALUES", "VALUE", "SET",
                                                          "TABLE",  "DEFAULT", "WITH"};

constexpr std::array<std::string_view, 4> kRoutineWords{"FUNCTION", "PROCEDURE", "TRIGGER", "EVENT"};
constexpr std::array<std::string_view, 8> kNonRoutineWords{"VIEW",  "USER",   "ROLE",     "TABLE",
                                                           "INDEX", "SCHEMA", "DATABASE", "TEMPORARY"};
// END followed by one of these closes a block the body does not count.
constexpr std::array<std::string_view, 4> kUncountedBlockEnds{"IF", "LOOP", "WHILE", "REPEAT"};

// How far CREATE looks for the kind of object it makes.
constexpr std::size_t kRoutineWordsLookedAt = 12;

// What the statement read so far still waits for before it is complete.
enum class Awaited : std::uint8_t {
  kNothing,
  kInsertRows,         // INSERT or REPLACE INTO a target, with or without its columns
  kExplainedStatement,  // EXPLAIN, DESCRIBE or DESC and options so far
};

struct ScanState {
  bool statement_start = true;
  int paren_depth = 0;
  bool routine = false;
  // BEGIN and CASE seen minus the ENDs that closed them, in routine mode.
  int block_depth = 0;
  // In routine mode: an END whose next word says what it closes.
  bool end_pending = false;
  int dml = 0;
  Awaited awaited = Awaited::kNothing;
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
        default:
          take_significant(token, splits);
          before_last_ = last_;
          last_ = token;
          break;
      }
    }
    splits.push_back(text_.size());
    return build_pieces(splits);
  }

 private:
  void take_significant(const sql_lex::SqlToken& token, std::vector<std::size_t>& splits) {
    const bool closes_case = state_.end_pending && close_block(token);
    switch (token.kind) {
      case sql_lex::TokenKind::kWord:
        apply_word(text_of(text_, token), token.end, closes_case);
        break;
      case sql_lex::TokenKind::kSymbol:
        take_symbol(text_[token.begin], token.end, splits);
        return;
      case sql_lex::TokenKind::kQuotedName:
        // DESC "t" describes a table: nothing more comes.
        if (state_.awaited == Awaited::kExplainedStatement && state_.paren_depth == 0) {
          state_.awaited = Awaited::kNothing;
        }
        break;
      default:
        break;
    }
    state_.statement_start = false;
  }

  // The END before `next` closes a block unless `next` names one the body
  // does not count (END IF, END LOOP, ...). True when `next` is END CASE's
  // CASE, which then opens nothing.
  bool close_block(const sql_lex::SqlToken& next) {
    state_.end_pending = false;
    const std::string_view word = next.kind == sql_lex::TokenKind::kWord ? text_of(text_, next) : std::string_view();
    if (word_in(word, kUncountedBlockEnds)) return false;
    if (state_.block_depth > 0) --state_.block_depth;
    return word_is(word, "CASE");
  }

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

  void start_with_clause() {
    state_.with_pending = true;
    state_.with_main_seen = false;
    state_.dml = 0;
    state_.awaited = Awaited::kNothing;
  }

  // `word` begins the statement proper: the first word, the statement after
  // EXPLAIN, or the main statement after a WITH clause.
  void begin_statement_word(std::string_view word) {
    state_.dml = word_dml_kind(word);
    state_.awaited = state_.dml == 2 ? Awaited::kInsertRows : Awaited::kNothing;
  }

  void apply_word(std::string_view word, std::size_t after, bool closes_case) {
    if (state_.statement_start) {
      if (word_is(word, "WITH")) {
        start_with_clause();
      } else {
        begin_statement_word(word);
        if (word_is(word, "EXPLAIN") || word_is(word, "DESCRIBE") || word_is(word, "DESC")) {
          state_.awaited = Awaited::kExplainedStatement;
        }
        state_.with_pending = false;
        state_.with_main_seen = false;
        if (word_is(word, "CREATE")) detect_routine(after);
        if (word_is(word, "BEGIN")) detect_compound_statement(after);
      }
    } else if (state_.paren_depth == 0) {
      apply_top_level_word(word);
    }
    if (state_.routine) {
      if (word_is(word, "BEGIN") || (word_is(word, "CASE") && !closes_case)) {
        ++state_.block_depth;
      } else if (word_is(word, "END")) {
        state_.end_pending = true;
      }
    }
  }

  void apply_top_level_word(std::string_view word) {
    switch (state_.awaited) {
      case Awaited::kExplainedStatement:
        if (word_is(word, "WITH")) {
          start_with_clause();
          return;
        }
        if (word_in(word, kInnerStatementWords)) {
          begin_statement_word(word);
        } else if (!word_in(word, kExplainOptionWords)) {
          state_.awaited = Awaited::kNothing;  // DESC t: a table, described
        }
        break;
      case Awaited::kInsertRows:
        if (word_in(word, kInsertRowWords)) {
          state_.awaited = Awaited::kNothing;
          if (word_is(word, "WITH")) {
            start_with_clause();
            state_.dml = 2;
            return;
          }
        }
        break;
      case Awaited::kNothing:
        // WITH after AS (CREATE ... AS WITH ...) opens a clause; elsewhere it
        // is part of a type or option (WITH TIME ZONE, WITH CHECK OPTION).
        if (word_is(word, "WITH") && last_word_is("AS")) {
          start_with_clause();
          return;
        }
        break;
    }
    if (state_.dml != 0) {
      if (word_is(word, "SET") || (state_.dml == 2 && word_is(word, "VALUES"))) state_.dml = 0;
    }
    if (state_.with_pending && !state_.with_main_seen && word_in(word, kInnerStatementWords) &&
        !word_is(word, "WITH")) {
      state_.with_main_seen = true;
      if (state_.dml == 0) begin_statement_word(word);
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

  // MariaDB's BEGIN NOT ATOMIC opens a block run at once, read like a
  // routine's body; a plain BEGIN starts a transaction.
  void detect_compound_statement(std::size_t after_begin) {
    sql_lex::SqlLexer lexer(text_, reading_, after_begin);
    sql_lex::SqlToken token;
    for (std::string_view expected : {"NOT", "ATOMIC"}) {
      do {
        if (!lexer.next(token)) return;
      } while (is_white_or_comment(token));
      if (token.kind != sql_lex::TokenKind::kWord || !word_is(text_of(text_, token), expected)) return;
    }
    state_.routine = true;
    state_.block_depth = 0;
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
    if (waits_for_inner_statement() && word_in(word, kInnerStatementWords)) return false;
    if (word_in(word, kStatementKeywords)) return true;
    if (word_is(word, "SELECT") || word_is(word, "WITH")) return statement_complete();
    return false;
  }

  // EXPLAIN before its statement, or a WITH clause before its main one.
  bool waits_for_inner_statement() const {
    return state_.awaited == Awaited::kExplainedStatement || (state_.with_pending && !state_.with_main_seen);
  }

  // Whether the statement read so far could end here, judged by what it
  // waits for and by its last significant token: a joining word, "," or "("
  // says more follows.
  bool statement_complete() const {
    if (state_.awaited != Awaited::kNothing) return false;
    if (last_.kind == sql_lex::TokenKind::kSymbol) {
      const char symbol = text_[last_.begin];
      return symbol != ',' && symbol != '(';
    }
    if (last_.kind != sql_lex::TokenKind::kWord) return true;
    const std::string_view word = text_of(text_, last_);
    const bool qualified = before_last_.kind == sql_lex::TokenKind::kSymbol && text_[before_last_.begin] == '.';
    if (qualified) return true;  // t.from names a column
    const std::string_view before = before_last_.kind == sql_lex::TokenKind::kWord ? text_of(text_, before_last_)
                                                                                   : std::string_view();
    if (word_is(word, "VALUES") && word_is(before, "DEFAULT")) return true;  // INSERT ... DEFAULT VALUES
    if (word_in(word, kJoiningWords)) return false;
    return !(word_in(before, kSetOperators) && (word_is(word, "ALL") || word_is(word, "DISTINCT")));
  }

  bool last_word_is(std::string_view upper_keyword) const {
    return last_.kind == sql_lex::TokenKind::kWord && word_is(text_of(text_, last_), upper_keyword);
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
  // The last two tokens that were neither white space nor a comment.
  sql_lex::SqlToken last_{.kind = sql_lex::TokenKind::kWhiteSpace};
  sql_lex::SqlToken before_last_{.kind = sql_lex::TokenKind::kWhiteSpace};
  std::optional<std::size_t> cached_from_{};
  std::optional<sql_lex::SqlToken> cached_token_{};
};

}  // namespace

std::vector<std::string> split_sql_statements(std::string_view text, std::optional<EngineKind> engine) {
  return Splitter(text, engine_reading(engine)).run();
}

std::vector<std::string> leading_keywords(std::string_view text, std::size_t count, std::optional<EngineKind> engine) {
  return sql_lex::statement_words(text, engine_reading(engine), count);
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
