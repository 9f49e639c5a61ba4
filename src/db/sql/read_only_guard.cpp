#include "db/sql/read_only_guard.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/ascii_text.hpp"
#include "core/unicode_text.hpp"
#include "db/model/engine_profile.hpp"
#include "db/sql/sql_split.hpp"

namespace quorvel::db {

namespace {

constexpr std::array<std::string_view, 9> kAllowedFirstWords{"SELECT",   "WITH", "VALUES",  "TABLE", "SHOW",
                                                             "DESCRIBE", "DESC", "EXPLAIN", "USE"};

// Words that write wherever they appear. After the twelve of every engine
// come the SQL Server and Oracle statements that write or act on the server
// (EXEC runs procedures, KILL ends sessions, BACKUP/RESTORE/DBCC/SHUTDOWN/
// RECONFIGURE act on the server, DENY changes permissions): a batch may hold
// them after a harmless first statement on the next line.
constexpr std::array<std::string_view, 21> kWriteWords{
    "INSERT",  "UPDATE",  "DELETE", "MERGE",   "INTO",  "DROP",    "ALTER",    "CREATE", "TRUNCATE",   "GRANT", "REVOKE",
    "SET",     "EXEC",    "EXECUTE", "KILL",   "BACKUP", "RESTORE", "DBCC",    "SHUTDOWN", "DENY", "RECONFIGURE"};

constexpr std::array<std::string_view, 31> kSideEffectFunctions{
    "NEXTVAL",     "SETVAL",         "SET_CONFIG",   "PG_TERMINATE_BACKEND", "PG_CANCEL_BACKEND",
    "PG_RELOAD_CONF", "PG_ROTATE_LOGFILE", "PG_SWITCH_WAL", "PG_CREATE_RESTORE_POINT", "LO_IMPORT",
    "LO_EXPORT",   "LO_UNLINK",      "LO_CREATE",    "PG_READ_FILE",         "PG_READ_BINARY_FILE",
    "PG_LS_DIR",   "DBLINK",         "DBLINK_EXEC",  "LOAD_FILE",            "SYS_EXEC",
    "SYS_EVAL",    "XP_CMDSHELL",    "OPENROWSET",   "OPENDATASOURCE",       "OPENQUERY",
    "UTL_HTTP",    "UTL_FILE",       "UTL_SMTP",     "DBMS_SCHEDULER",       "DBMS_JOB",
    "DBMS_LOCK"};

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_guard_word_char(char c) {
  return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '$' || c == '_';
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// Calls `visit(upper_word)` for every word of `text` until it returns true.
template <typename Visit>
bool any_word(std::string_view text, Visit&& visit) {
  std::string word;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!is_guard_word_char(text[pos])) {
      ++pos;
      continue;
    }
    word.clear();
    while (pos < text.size() && is_guard_word_char(text[pos])) word.push_back(core::ascii_upper(text[pos++]));
    if (visit(word)) return true;
  }
  return false;
}

// A copy of `text` with every quoted run (', ", `, [...]) blanked, quotes
// included. A repeated closing character stays inside the run; with
// `escapes`, a backslash inside ', " or ` blanks itself and the next
// character. An unclosed run extends to the end.
std::string blank_quoted_runs(std::string_view text, bool escapes) {
  std::string copy(text);
  std::size_t pos = 0;
  while (pos < copy.size()) {
    const char open = copy[pos];
    char close = 0;
    if (open == '\'' || open == '"' || open == '`') close = open;
    if (open == '[') close = ']';
    if (close == 0) {
      ++pos;
      continue;
    }
    copy[pos++] = ' ';
    while (pos < copy.size()) {
      const char c = copy[pos];
      if (escapes && close != ']' && c == '\\') {
        copy[pos++] = ' ';
        if (pos < copy.size()) copy[pos++] = ' ';
        continue;
      }
      if (c == close) {
        if (pos + 1 < copy.size() && copy[pos + 1] == close) {
          copy[pos++] = ' ';
          copy[pos++] = ' ';
          continue;
        }
        copy[pos++] = ' ';
        break;
      }
      copy[pos++] = ' ';
    }
  }
  return copy;
}

// Functions with side effects beyond the list above, refused the same way:
// large objects, replication slots and origins, backups, statistics resets,
// advisory and user locks, notifications, collation imports, adminpack file
// writes, SQLite's extension loading and file functions, and the functions
// that run SQL text handed to them as a string (where no word scan sees it).
constexpr std::array<std::string_view, 30> kMoreSideEffectFunctions{
    "LOWRITE",          "PG_IMPORT_SYSTEM_COLLATIONS", "PG_CREATE_PHYSICAL_REPLICATION_SLOT",
    "PG_CREATE_LOGICAL_REPLICATION_SLOT", "PG_DROP_REPLICATION_SLOT", "PG_COPY_PHYSICAL_REPLICATION_SLOT",
    "PG_COPY_LOGICAL_REPLICATION_SLOT", "PG_LOGICAL_SLOT_GET_CHANGES", "PG_LOGICAL_SLOT_GET_BINARY_CHANGES",
    "PG_REPLICATION_SLOT_ADVANCE", "PG_LOGICAL_EMIT_MESSAGE", "PG_START_BACKUP", "PG_STOP_BACKUP",
    "PG_BACKUP_START",  "PG_BACKUP_STOP",   "PG_PROMOTE",  "PG_WAL_REPLAY_PAUSE", "PG_WAL_REPLAY_RESUME",
    "PG_NOTIFY",        "PG_FILE_WRITE",    "PG_FILE_RENAME", "PG_FILE_UNLINK", "QUERY_TO_XML",
    "QUERY_TO_XMLSCHEMA", "QUERY_TO_XML_AND_XMLSCHEMA", "TS_STAT", "LOAD_EXTENSION", "WRITEFILE",
    "FTS3_TOKENIZER",   "GET_LOCK"};

// Name beginnings that stand for a whole family of such functions.
constexpr std::array<std::string_view, 6> kSideEffectPrefixes{"LO_",         "DBLINK",          "PG_REPLICATION_ORIGIN_",
                                                              "PG_STAT_RESET", "PG_ADVISORY_", "PG_TRY_ADVISORY_"};

// Read-only pragmas that a read-only connection may still run: they list the
// schema or check the file, and take at most a table or index name.
constexpr std::array<std::string_view, 16> kReadPragmas{
    "TABLE_INFO",    "TABLE_XINFO",   "TABLE_LIST",    "INDEX_LIST",       "INDEX_INFO",
    "INDEX_XINFO",   "FOREIGN_KEY_LIST", "FOREIGN_KEY_CHECK", "DATABASE_LIST", "COLLATION_LIST",
    "FUNCTION_LIST", "MODULE_LIST",   "PRAGMA_LIST",   "COMPILE_OPTIONS",  "INTEGRITY_CHECK",
    "QUICK_CHECK"};

// Statements a read-only server session does not stop by itself: those that
// end its read-only transaction or switch it back to read-write, and those
// the server runs even in a read-only transaction (server files and
// programs, server settings, maintenance, code blocks, sessions and locks).
constexpr std::array<std::string_view, 33> kSessionRefusedWords{
    "SET",     "RESET",   "BEGIN",   "START",      "COMMIT",   "ROLLBACK", "END",     "ABORT",   "SAVEPOINT",
    "RELEASE", "XA",      "DISCARD", "PREPARE",    "EXECUTE",  "COPY",     "DO",      "CALL",    "ALTER",
    "LOAD",    "VACUUM",  "ANALYZE", "CHECKPOINT", "NOTIFY",   "LISTEN",   "KILL",    "FLUSH",   "INSTALL",
    "UNINSTALL", "HANDLER", "LOCK",  "UNLOCK",     "PURGE",    "SHUTDOWN"};

// How one engine reads SQL text. The guard does not know the engine, so it
// reads every text the way each engine would and refuses what any of them
// would run:
//   kSqlite     flat block comments, "..", [..] and `..` names
//   kOracle     flat block comments, q'[..]' literals
//   kSqlServer  nested block comments, [..] names
//   kPostgres   nested block comments, E'..' and dollar-quoted literals, U&".." names
//   kMySql      MySQL and MariaDB: # comments, "-- " comments, "..." literals
struct Lexing {
  EngineKind dialect;
  // Backslash escapes in every string literal (MySQL's default, PostgreSQL
  // with standard_conforming_strings off).
  bool escapes;
};

constexpr std::array<Lexing, 7> kEngineLexings{
    Lexing{EngineKind::kSqlite, false},   Lexing{EngineKind::kOracle, false},
    Lexing{EngineKind::kSqlServer, false}, Lexing{EngineKind::kPostgres, false},
    Lexing{EngineKind::kPostgres, true},  Lexing{EngineKind::kMySql, true},
    Lexing{EngineKind::kMySql, false}};

// White space as the engines' lexers read it: vertical tab and form feed
// separate words like a space.
bool is_engine_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A byte that continues an identifier: also `$` and every byte of a
// non-ASCII character, as PostgreSQL and MySQL read names.
bool is_identifier_byte(char c) {
  return is_guard_word_char(c) || static_cast<unsigned char>(c) >= 0x80;
}

bool starts_word_before(std::string_view text, std::size_t pos) {
  return pos == 0 || !is_identifier_byte(text[pos - 1]);
}

// The length of a comment starting at `pos`, 0 when none starts there.
std::size_t comment_length(std::string_view text, std::size_t pos, EngineKind dialect) {
  const std::size_t n = text.size();
  const char c = text[pos];
  const char next = pos + 1 < n ? text[pos + 1] : '\0';
  const bool dash = c == '-' && next == '-' &&
                    (dialect != EngineKind::kMySql || pos + 2 >= n || static_cast<unsigned char>(text[pos + 2]) <= ' ');
  if (dash || (c == '#' && dialect == EngineKind::kMySql)) {
    const std::size_t eol = text.find('\n', pos);
    return (eol == std::string_view::npos ? n : eol) - pos;
  }
  if (c != '/' || next != '*') return 0;
  const bool nested = dialect == EngineKind::kPostgres || dialect == EngineKind::kSqlServer;
  std::size_t depth = 1;
  std::size_t i = pos + 2;
  while (i < n) {
    if (text[i] == '*' && i + 1 < n && text[i + 1] == '/') {
      i += 2;
      if (--depth == 0) return i - pos;
    } else if (nested && text[i] == '/' && i + 1 < n && text[i + 1] == '*') {
      i += 2;
      ++depth;
    } else {
      ++i;
    }
  }
  return n - pos;
}

struct QuotedRun {
  std::size_t content_end;
  std::size_t end;
};

// The quoted run opened at `pos` and closed by `close`: the closing
// character doubled stays inside; with `escapes` a backslash takes the next
// character along. An unclosed run ends with the text.
QuotedRun quoted_run(std::string_view text, std::size_t pos, char close, bool escapes) {
  std::size_t i = pos + 1;
  while (i < text.size()) {
    if (escapes && text[i] == '\\') {
      i += 2;
      continue;
    }
    if (text[i] == close) {
      if (i + 1 < text.size() && text[i + 1] == close) {
        i += 2;
        continue;
      }
      return {i, i + 1};
    }
    ++i;
  }
  return {text.size(), text.size()};
}

// A PostgreSQL dollar quote ($$ or $tag$) at `pos`: the end of the literal,
// or nothing when no dollar quote starts there.
std::optional<std::size_t> dollar_literal_end(std::string_view text, std::size_t pos) {
  if (!starts_word_before(text, pos)) return std::nullopt;
  std::size_t i = pos + 1;
  if (i < text.size() && text[i] >= '0' && text[i] <= '9') return std::nullopt;
  while (i < text.size() && text[i] != '$' && is_identifier_byte(text[i])) ++i;
  if (i >= text.size() || text[i] != '$') return std::nullopt;
  const std::string_view tag = text.substr(pos, i + 1 - pos);
  const std::size_t close = text.find(tag, i + 1);
  return close == std::string_view::npos ? text.size() : close + tag.size();
}

// An Oracle alternative-quote literal (q'[...]', nq'{...}') whose quote is
// at `pos`: its end, or nothing when the quote does not start one.
std::optional<std::size_t> q_literal_end(std::string_view text, std::size_t pos) {
  if (pos == 0 || (text[pos - 1] != 'q' && text[pos - 1] != 'Q') || pos + 1 >= text.size()) return std::nullopt;
  const std::size_t word_start = (pos >= 2 && (text[pos - 2] == 'n' || text[pos - 2] == 'N')) ? pos - 2 : pos - 1;
  if (!starts_word_before(text, word_start)) return std::nullopt;
  const char open = text[pos + 1];
  const char close = open == '[' ? ']' : open == '{' ? '}' : open == '(' ? ')' : open == '<' ? '>' : open;
  for (std::size_t i = pos + 2; i + 1 < text.size(); ++i) {
    if (text[i] == close && text[i + 1] == '\'') return i + 2;
  }
  return text.size();
}

// Reads `text` as the engine of `lexing` does. Every word outside literals
// and quoted names goes to `on_word` upper-cased, comments included (a word
// in a comment is as suspect as one outside); the content of every quoted
// name (and of MySQL's double-quoted strings) goes to `on_name` upper-cased,
// with whether it carries PostgreSQL Unicode escapes. Quotes inside comments
// start nothing. Where square brackets quote nothing (PostgreSQL subscripts
// and ARRAY[...]), `on_word` is told whether the word sits inside them.
template <typename OnWord, typename OnName>
void lex_sql(std::string_view text, Lexing lexing, OnWord&& on_word, OnName&& on_name) {
  const EngineKind dialect = lexing.dialect;
  const std::size_t n = text.size();
  std::size_t i = 0;
  std::size_t brackets = 0;
  std::string word;
  const auto words_in = [&](std::string_view span) {
    any_word(span, [&](const std::string& w) {
      on_word(std::string_view(w), brackets > 0);
      return false;
    });
  };
  while (i < n) {
    const char c = text[i];
    if (const std::size_t comment = comment_length(text, i, dialect); comment > 0) {
      words_in(text.substr(i, comment));
      i += comment;
      continue;
    }
    if (c == '\'') {
      if (dialect == EngineKind::kOracle) {
        if (const auto end = q_literal_end(text, i)) {
          i = *end;
          continue;
        }
      }
      const bool e_string =
          dialect == EngineKind::kPostgres && i > 0 && (text[i - 1] == 'e' || text[i - 1] == 'E') && starts_word_before(text, i - 1);
      i = quoted_run(text, i, '\'', lexing.escapes || e_string).end;
      continue;
    }
    if (c == '$' && dialect == EngineKind::kPostgres) {
      if (const auto end = dollar_literal_end(text, i)) {
        i = *end;
        continue;
      }
    }
    const bool name_quote = c == '"' || (c == '`' && (dialect == EngineKind::kSqlite || dialect == EngineKind::kMySql)) ||
                            (c == '[' && (dialect == EngineKind::kSqlite || dialect == EngineKind::kSqlServer));
    if (name_quote) {
      const char close = c == '[' ? ']' : c;
      const bool escapes = lexing.escapes && dialect == EngineKind::kMySql && c == '"';
      const QuotedRun run = quoted_run(text, i, close, escapes);
      std::string name(text.substr(i + 1, run.content_end - i - 1));
      for (char& ch : name) ch = core::ascii_upper(ch);
      const bool unicode_escaped = dialect == EngineKind::kPostgres && c == '"' && i >= 2 && text[i - 1] == '&' &&
                                   (text[i - 2] == 'u' || text[i - 2] == 'U') && starts_word_before(text, i - 2);
      on_name(std::string_view(name), unicode_escaped);
      i = run.end;
      continue;
    }
    if (is_guard_word_char(c)) {
      word.clear();
      while (i < n && is_guard_word_char(text[i])) word.push_back(core::ascii_upper(text[i++]));
      on_word(std::string_view(word), brackets > 0);
      continue;
    }
    if (c == '[') ++brackets;
    if (c == ']' && brackets > 0) --brackets;
    ++i;
  }
}

bool is_side_effect_function(std::string_view upper) {
  if (contains(kSideEffectFunctions, upper) || contains(kMoreSideEffectFunctions, upper)) return true;
  return std::any_of(kSideEffectPrefixes.begin(), kSideEffectPrefixes.end(),
                     [upper](std::string_view prefix) { return upper.starts_with(prefix); });
}

[[noreturn]] void refuse_function(std::string_view upper) {
  std::string lower(upper);
  for (char& c : lower) c = core::ascii_lower(c);
  throw core::AppError::read_only(fmt::format("the function {}", lower));
}

void refuse_session_function(std::string_view upper) {
  if (is_side_effect_function(upper)) refuse_function(upper);
}

// The first word of `statement` as the engine of `lexing` reads it: after
// white space and comments of its own kinds, the leading run of letters,
// upper-cased; empty when the statement starts with anything else.
std::string engine_first_word(std::string_view statement, Lexing lexing) {
  std::size_t i = 0;
  while (i < statement.size()) {
    if (is_engine_space(statement[i])) {
      ++i;
    } else if (const std::size_t comment = comment_length(statement, i, lexing.dialect); comment > 0) {
      i += comment;
    } else {
      break;
    }
  }
  std::string first;
  while (i < statement.size() && is_ascii_letter(statement[i])) first.push_back(core::ascii_upper(statement[i++]));
  return first;
}

// PRAGMA runs only in the read forms of `kReadPragmas`: no assignment, and
// a name from the list (an optional schema before a dot).
bool is_read_pragma(std::string_view statement) {
  if (statement.find('=') != std::string_view::npos) return false;
  std::vector<std::string> words;
  any_word(statement, [&words](const std::string& word) {
    words.push_back(word);
    return words.size() == 3;
  });
  if (words.size() < 2) return false;
  if (contains(kReadPragmas, words[1])) return true;
  const std::size_t dot = statement.find('.');
  return words.size() == 3 && dot != std::string_view::npos && contains(kReadPragmas, words[2]);
}

void check_first_word(std::string_view statement, const std::string& first) {
  if (first.empty()) return;
  if (first == "PRAGMA" && is_read_pragma(statement)) return;
  if (!contains(kAllowedFirstWords, first)) throw core::AppError::read_only(fmt::format("{} statements", first));
  if (first == "EXPLAIN" || first == "DESCRIBE" || first == "DESC") {
    if (any_word(statement, [](const std::string& word) { return word == "ANALYZE" || word == "ANALYSE"; })) {
      throw core::AppError::read_only("EXPLAIN ANALYZE (it runs the statement)");
    }
  }
}

void check_first_words(std::string_view sql) {
  for (const std::string& statement : split_sql_statements(sql)) {
    const std::string_view body = strip_leading_comments(statement);
    std::string first;
    for (const char c : body) {
      if (!is_ascii_letter(c)) break;
      first.push_back(core::ascii_upper(c));
    }
    check_first_word(statement, first);
    // The engine receives the statement as cut here; what it reads as the
    // first word depends on its own comments and white space.
    for (const Lexing lexing : kEngineLexings) check_first_word(statement, engine_first_word(statement, lexing));
  }
}

void refuse_word(std::string_view word) {
  if (contains(kWriteWords, word)) throw core::AppError::read_only(std::string(word));
  if (is_side_effect_function(word)) refuse_function(word);
}

void scan_words(std::string_view sql, bool escapes) {
  const std::string copy = blank_quoted_runs(sql, escapes);
  any_word(copy, [](const std::string& word) {
    refuse_word(word);
    return false;
  });
}

// The scan of one engine's reading: words outside literals as above, and a
// quoted name that names a side-effect function is that function.
void scan_engine_words(std::string_view sql, Lexing lexing) {
  // Inside brackets only function names count: the engine-neutral scans
  // read a bracketed run as a quoted name, and a write word there cannot run
  // on its own.
  lex_sql(sql, lexing,
          [](std::string_view word, bool in_brackets) {
            if (!in_brackets) refuse_word(word);
            if (is_side_effect_function(word)) refuse_function(word);
          },
          [](std::string_view name, bool unicode_escaped) {
            if (unicode_escaped && !std::all_of(name.begin(), name.end(), is_guard_word_char)) {
              throw core::AppError::read_only("a Unicode-escaped identifier");
            }
            if (is_side_effect_function(name)) refuse_function(name);
          });
}

// MySQL and MariaDB run the content of these comments.
void refuse_conditional_comments(std::string_view sql) {
  if (sql.find("/*!") != std::string_view::npos || sql.find("/*M!") != std::string_view::npos) {
    throw core::AppError::read_only("a conditional-execution comment");
  }
}

}  // namespace

void check_read_only_sql(std::string_view sql) {
  if (core::trim_unicode_white_space(sql).empty()) return;
  refuse_conditional_comments(sql);
  check_first_words(sql);
  scan_words(sql, false);
  scan_words(sql, true);
  for (const Lexing lexing : kEngineLexings) scan_engine_words(sql, lexing);
}

void check_read_only_session_sql(std::string_view sql) {
  refuse_conditional_comments(sql);
  for (const std::string& statement : split_sql_statements(sql)) {
    for (const Lexing lexing : kEngineLexings) {
      const std::string first = engine_first_word(statement, lexing);
      if (contains(kSessionRefusedWords, first)) throw core::AppError::read_only(fmt::format("{} statements", first));
    }
  }
  for (const Lexing lexing : kEngineLexings) {
    lex_sql(sql, lexing, [](std::string_view word, bool) { refuse_session_function(word); },
            [](std::string_view name, bool) { refuse_session_function(name); });
  }
}

}  // namespace quorvel::db
