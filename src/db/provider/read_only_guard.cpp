#include "db/provider/read_only_guard.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>

#include "app/app_error.hpp"
#include "core/unicode_text.hpp"
#include "db/sql_split/sql_split.hpp"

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
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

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
    while (pos < text.size() && is_guard_word_char(text[pos])) word.push_back(ascii_upper(text[pos++]));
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

void check_first_words(std::string_view sql) {
  for (const std::string& statement : split_sql_statements(sql)) {
    const std::string_view body = strip_leading_comments(statement);
    std::string first;
    for (const char c : body) {
      if (!is_ascii_letter(c)) break;
      first.push_back(ascii_upper(c));
    }
    if (first.empty()) continue;
    if (!contains(kAllowedFirstWords, first)) throw app::AppError::read_only(fmt::format("{} statements", first));
    if (first == "EXPLAIN" && any_word(statement, [](const std::string& word) { return word == "ANALYZE"; })) {
      throw app::AppError::read_only("EXPLAIN ANALYZE (it runs the statement)");
    }
  }
}

void scan_words(std::string_view sql, bool escapes) {
  const std::string copy = blank_quoted_runs(sql, escapes);
  any_word(copy, [](const std::string& word) {
    if (contains(kWriteWords, word)) throw app::AppError::read_only(word);
    if (contains(kSideEffectFunctions, word)) {
      std::string lower(word);
      for (char& c : lower) c = ascii_lower(c);
      throw app::AppError::read_only(fmt::format("the function {}", lower));
    }
    return false;
  });
}

}  // namespace

void check_read_only_sql(std::string_view sql) {
  if (core::trim_unicode_white_space(sql).empty()) return;
  if (sql.find("/*!") != std::string_view::npos || sql.find("/*M!") != std::string_view::npos) {
    throw app::AppError::read_only("a conditional-execution comment");
  }
  check_first_words(sql);
  scan_words(sql, false);
  scan_words(sql, true);
}

}  // namespace quorvel::db
