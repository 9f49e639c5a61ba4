#include "db/sql/read_only_guard.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/ascii_text.hpp"
#include "core/unicode_text.hpp"
#include "db/sql/sql_split.hpp"
#include "sql_lex/sql_lexer.hpp"
#include "sql_lex/statement_head.hpp"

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

// The readings of the engines: the guard does not trust the one the text
// is meant for, so it reads every text the way each engine would (PostgreSQL
// and MySQL with and without backslash escapes, which a server setting
// decides) and refuses what any of them would run.
constexpr std::array<sql_lex::SqlReading, 7> kEngineReadings{
    sql_lex::SqlReading{.dialect = sql_lex::Dialect::kSqlite},
    sql_lex::SqlReading{.dialect = sql_lex::Dialect::kOracle},
    sql_lex::SqlReading{.dialect = sql_lex::Dialect::kSqlServer},
    sql_lex::SqlReading{.dialect = sql_lex::Dialect::kPostgres, .backslash_escapes = false},
    sql_lex::SqlReading{.dialect = sql_lex::Dialect::kPostgres, .backslash_escapes = true},
    sql_lex::SqlReading{.dialect = sql_lex::Dialect::kMysql, .backslash_escapes = true},
    sql_lex::SqlReading{.dialect = sql_lex::Dialect::kMysql, .backslash_escapes = false}};

// Reads `text` in `reading`. Every word outside literals and quoted names
// goes to `on_word` upper-cased, comments included (a word in a comment is
// as suspect as one outside); the content of every quoted name (and of
// MySQL's double-quoted strings, names under ANSI_QUOTES) goes to `on_name`
// upper-cased, with whether it carries PostgreSQL Unicode escapes. Words are
// the guard's (runs of letters, digits, "$" and "_"), whatever tokens they
// span. Where square brackets quote nothing (PostgreSQL subscripts and
// ARRAY[...]), `on_word` is told whether the word sits inside them.
template <typename OnWord, typename OnName>
void read_words(std::string_view text, sql_lex::SqlReading reading, OnWord&& on_word, OnName&& on_name) {
  sql_lex::SqlLexer lexer(text, reading);
  sql_lex::SqlToken token;
  std::size_t brackets = 0;
  std::string word;
  const auto end_word = [&] {
    if (word.empty()) return;
    on_word(std::string_view(word), brackets > 0);
    word.clear();
  };
  const auto take_bytes = [&](std::string_view bytes, bool symbol) {
    for (const char c : bytes) {
      if (is_guard_word_char(c)) {
        word.push_back(core::ascii_upper(c));
        continue;
      }
      end_word();
      if (symbol && c == '[') ++brackets;
      if (symbol && c == ']' && brackets > 0) --brackets;
    }
  };
  while (lexer.next(token)) {
    const bool name = token.kind == sql_lex::TokenKind::kQuotedName ||
                      (token.kind == sql_lex::TokenKind::kString && text[token.begin + token.prefix] == '"');
    if (name) {
      end_word();
      const std::uint64_t body = sql_lex::body_begin(token);
      std::string upper_name(text.substr(body, sql_lex::body_end(token) - body));
      for (char& c : upper_name) c = core::ascii_upper(c);
      on_name(std::string_view(upper_name), reading.dialect == sql_lex::Dialect::kPostgres && token.prefix == 2);
    } else if (token.kind == sql_lex::TokenKind::kString) {
      end_word();
    } else if (token.kind == sql_lex::TokenKind::kParameter && token.prefix > 0) {
      // MySQL's @'name': the quoted name is skipped like a literal.
      take_bytes(text.substr(token.begin, token.prefix), false);
      end_word();
    } else {
      take_bytes(text.substr(token.begin, token.end - token.begin), token.kind == sql_lex::TokenKind::kSymbol);
    }
  }
  end_word();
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

// The first word of `statement` as `reading` reads it, upper-cased, after
// white space, comments and opening parentheses of its own kinds; empty only
// for a statement of white space and comments. One that begins with
// anything but a word is refused: no read begins so.
std::string engine_first_word(std::string_view statement, sql_lex::SqlReading reading) {
  std::string first = sql_lex::statement_first_word(statement, reading);
  if (first.empty() && !sql_lex::statement_is_blank(statement, reading)) {
    throw core::AppError::read_only("statements that do not begin with a word");
  }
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

// The statements of `sql` as the dialect-free splitter cuts them and, when
// known and cut otherwise, as the splitter of the engine that runs them
// does: the engine gets the second cut, and the first is kept for a reading
// the guard trusts no less.
std::vector<std::string> statement_cuts(std::string_view sql, std::optional<EngineKind> engine) {
  std::vector<std::string> statements = split_sql_statements(sql);
  if (engine) {
    std::vector<std::string> engine_cut = split_sql_statements(sql, engine);
    if (engine_cut != statements) {
      statements.insert(statements.end(), std::make_move_iterator(engine_cut.begin()),
                        std::make_move_iterator(engine_cut.end()));
    }
  }
  return statements;
}

void check_first_words(std::string_view sql, std::optional<EngineKind> engine) {
  for (const std::string& statement : statement_cuts(sql, engine)) {
    check_first_word(statement, engine_first_word(statement, sql_lex::SqlReading{}));
    // The engine receives the statement as cut here; what it reads as the
    // first word depends on its own comments and white space.
    for (const sql_lex::SqlReading reading : kEngineReadings) {
      check_first_word(statement, engine_first_word(statement, reading));
    }
  }
}

void refuse_word(std::string_view word) {
  if (contains(kWriteWords, word)) throw core::AppError::read_only(std::string(word));
  if (is_side_effect_function(word)) refuse_function(word);
}

// The coarse scan: words outside quoted runs of every engine's quotes, with
// and without backslash escapes, where no comment is taken as one (a quote
// inside a comment still opens a run).
void scan_words(std::string_view sql, bool escapes) {
  read_words(sql, sql_lex::SqlReading{.dialect = sql_lex::Dialect::kQuotesOnly, .backslash_escapes = escapes},
             [](std::string_view word, bool) { refuse_word(word); }, [](std::string_view, bool) {});
}

// The scan of one engine's reading: words outside literals as above, and a
// quoted name that names a side-effect function is that function.
void scan_engine_words(std::string_view sql, sql_lex::SqlReading reading) {
  // Inside brackets only function names count: the engine-neutral scans
  // read a bracketed run as a quoted name, and a write word there cannot run
  // on its own.
  read_words(sql, reading,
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

void check_read_only_sql(std::string_view sql, std::optional<EngineKind> engine) {
  if (core::trim_unicode_white_space(sql).empty()) return;
  refuse_conditional_comments(sql);
  check_first_words(sql, engine);
  scan_words(sql, false);
  scan_words(sql, true);
  for (const sql_lex::SqlReading reading : kEngineReadings) scan_engine_words(sql, reading);
}

void check_read_only_session_sql(std::string_view sql, std::optional<EngineKind> engine) {
  refuse_conditional_comments(sql);
  for (const std::string& statement : statement_cuts(sql, engine)) {
    for (const sql_lex::SqlReading reading : kEngineReadings) {
      const std::string first = engine_first_word(statement, reading);
      if (contains(kSessionRefusedWords, first)) throw core::AppError::read_only(fmt::format("{} statements", first));
    }
  }
  for (const sql_lex::SqlReading reading : kEngineReadings) {
    read_words(sql, reading, [](std::string_view word, bool) { refuse_session_function(word); },
               [](std::string_view name, bool) { refuse_session_function(name); });
  }
}

}  // namespace quorvel::db
