/*
 * Compiles SQL text, steps it and converts SQLite's cells, either to JSON for a query result or to
 * typed cells for an export. A list of statements is run one by one; each is prepared, refused if
 * text or parameters are left over, and then stepped into rows or a change count. Compiled
 * statements sit in an owning pointer, so an exception at any point still finalises them. Errors
 * take their text from the connection, which keeps only the latest one, so they are raised before
 * it is used for anything else.
 */
#include "db/sqlite/sqlite_statements.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <charconv>
#include <cmath>

#include "core/app_error.hpp"
#include "core/json.hpp"
#include "core/json_text.hpp"
#include "core/utf8_check.hpp"
#include "db/sql/sql_split.hpp"
#include "db/sqlite/sqlite_blocking.hpp"
#include "db/sql/statement_frame.hpp"

namespace quorvel::db {

namespace {

// A failed step: SqliteRunStopped when our stop interrupted it, else the
// Query error with SQLite's message.
[[noreturn]] void throw_step_failure(sqlite3* db, int code, const SqliteRunStop& stop) {
  // The low byte is the primary result code; extended codes add detail above it, as in 266, which
  // is 10 (an I/O error) in its low byte. An interrupt that our stop did not request is reported
  // as an ordinary query error.
  if ((code & 0xFF) == SQLITE_INTERRUPT && stop.requested.load()) throw SqliteRunStopped{};
  throw_sqlite_error(db);
}

}  // namespace

// Also ends a statement that has not been stepped to its end, as happens when the row limit cuts a
// result short.
void SqliteStatementDeleter::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

void throw_sqlite_error(sqlite3* db) { throw core::AppError::query(sqlite3_errmsg(db)); }

// Returns null without throwing when the text holds only blanks or comments, so callers must test
// the result before using it.
SqliteStatementPtr sqlite_prepare(sqlite3* db, std::string_view sql, std::string_view* tail) {
  sqlite3_stmt* raw = nullptr;
  const char* rest = nullptr;
  // The length is passed because a string_view need not end in a NUL.
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, &rest) != SQLITE_OK) {
    sqlite3_finalize(raw);
    throw_sqlite_error(db);
  }
  // `rest` points into the caller's buffer, so the tail is a view of it and lives no longer. For
  // "SELECT 1; SELECT 2" the offset is 9 and the tail is " SELECT 2".
  if (tail != nullptr) {
    *tail = rest == nullptr ? std::string_view{} : sql.substr(static_cast<std::size_t>(rest - sql.data()));
  }
  return SqliteStatementPtr(raw);
}

void append_sqlite_cell_json(std::string& out, sqlite3_stmt* statement, int column) {
  // One lookup of the cell, then reads of its value: each sqlite3_column_*
  // call would look the cell up again. The value is unprotected, which is
  // sound here because the caller holds the connection, opened without
  // SQLite's own mutex, for the whole read.
  sqlite3_value* value = sqlite3_column_value(statement, column);
  switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER: {
      // The longest 64-bit value, -9223372036854775808, takes 20 characters, so the conversion
      // cannot run out of room. to_chars writes no NUL, hence the append by range.
      char digits[24];
      const auto written = std::to_chars(digits, digits + sizeof digits, sqlite3_value_int64(value));
      out.append(digits, written.ptr);
      return;
    }
    case SQLITE_FLOAT: {
      const double real = sqlite3_value_double(value);
      // JSON has no infinity, so it becomes a string. NaN needs no case, as SQLite turns it into
      // NULL.
      if (std::isinf(real)) {
        out.append(real > 0 ? "\"Inf\"" : "\"-Inf\"");
      } else {
        core::append_json_double(out, real);
      }
      return;
    }
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
      // Asked for after the text: fetching the text may convert it to UTF-8, and the byte count
      // must be that of the converted form.
      const int length = sqlite3_value_bytes(value);
      core::append_json_string(out, std::string_view(text == nullptr ? "" : text, static_cast<std::size_t>(length)));
      return;
    }
    case SQLITE_BLOB: {
      // SQLite gives a null pointer for an empty BLOB; the loop then never runs and the cell is
      // "0x".
      const auto* bytes = static_cast<const unsigned char*>(sqlite3_value_blob(value));
      const int length = sqlite3_value_bytes(value);
      static constexpr char kHex[] = "0123456789abcdef";
      out.reserve(out.size() + 3 + 2 * static_cast<std::size_t>(length));
      out.append("\"0x");
      for (int i = 0; i < length; ++i) {
        // High half first: the byte 175 gives 10 and 15, written as "af".
        out.push_back(kHex[bytes[i] >> 4]);
        out.push_back(kHex[bytes[i] & 0xF]);
      }
      out.push_back('"');
      return;
    }
    default: out.append("null"); return;
  }
}

// Reuses its buffers from row to row. Number cells point into `numbers_`, text and BLOB cells into
// SQLite's own memory, so nothing is copied for the latter two.
const std::vector<ValueCell>& SqliteValueRow::read(sqlite3_stmt* statement, int column_count) {
  const auto width = static_cast<std::size_t>(column_count);
  cells_.resize(width);
  // Grown before the loop and never shrunk: growing it while cells are being filled could move the
  // strings that earlier cells point to.
  if (numbers_.size() < width) numbers_.resize(width);
  for (int column = 0; column < column_count; ++column) {
    const auto at = static_cast<std::size_t>(column);
    // The value is unprotected, as in append_sqlite_cell_json.
    sqlite3_value* value = sqlite3_column_value(statement, column);
    std::string& number = numbers_[at];
    switch (sqlite3_value_type(value)) {
      case SQLITE_INTEGER: {
        char digits[24];
        const auto written = std::to_chars(digits, digits + sizeof digits, sqlite3_value_int64(value));
        number.assign(digits, written.ptr);
        cells_[at] = {.form = ValueForm::kNumber, .text = number};
        break;
      }
      case SQLITE_FLOAT: {
        const double real = sqlite3_value_double(value);
        if (std::isinf(real)) {
          cells_[at] = {.form = ValueForm::kNonFiniteNumber, .text = real > 0 ? "Inf" : "-Inf"};
          break;
        }
        // The buffer still holds this column's number from an earlier row, and append_json_double
        // only appends.
        number.clear();
        core::append_json_double(number, real);
        cells_[at] = {.form = ValueForm::kNumber, .text = number};
        break;
      }
      case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
        const auto length = static_cast<std::size_t>(sqlite3_value_bytes(value));
        cells_[at] = {.form = ValueForm::kText, .text = std::string_view(text == nullptr ? "" : text, length)};
        break;
      }
      case SQLITE_BLOB: {
        const auto* bytes = static_cast<const char*>(sqlite3_value_blob(value));
        const auto length = static_cast<std::size_t>(sqlite3_value_bytes(value));
        cells_[at] = {.form = ValueForm::kBinary, .text = std::string_view(bytes == nullptr ? "" : bytes, length)};
        break;
      }
      default:
        // Cells are reused, so a NULL must overwrite what the previous row left here.
        cells_[at] = ValueCell{};
    }
  }
  return cells_;
}

QueryResult sqlite_run_statement(sqlite3* db, std::string_view statement, const SqliteRunStop& stop) {
  const auto start = std::chrono::steady_clock::now();
  if (strip_leading_comments(statement, EngineKind::kSqlite).empty()) return QueryResult{.rows_affected = 0};

  std::string_view tail;
  SqliteStatementPtr prepared = sqlite_prepare(db, statement, &tail);
  if (prepared == nullptr) return QueryResult{.rows_affected = 0};
  // SQLite compiles only the first statement; anything after it would be
  // silently skipped, so the statement is refused instead.
  if (!strip_leading_comments(tail, EngineKind::kSqlite).empty()) {
    throw core::AppError::query(fmt::format(
        "Only one statement can run here, but text follows its end and would not run: {}. Separate statements "
        "with \";\"",
        truncate_chars(strip_leading_comments(tail, EngineKind::kSqlite), 80)));
  }
  sqlite3_stmt* raw = prepared.get();
  const int parameters = sqlite3_bind_parameter_count(raw);
  // This path has no values to bind, so "SELECT ?" is refused with "Got 0, needed 1" instead of
  // running with a NULL.
  if (parameters > 0) {
    throw core::AppError::query(
        fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", 0, parameters));
  }

  const int column_count = sqlite3_column_count(raw);
  if (column_count > 0) {
    QueryResult result{.is_select = true};
    result.columns.reserve(static_cast<std::size_t>(column_count));
    for (int i = 0; i < column_count; ++i) {
      const char* name = sqlite3_column_name(raw, i);
      // SQLite returns a null name when it runs out of memory. The message counts columns from 1.
      if (name == nullptr || !core::is_valid_utf8(name)) {
        throw core::AppError::query(fmt::format("Could not read the name of result column {}", i + 1));
      }
      result.columns.emplace_back(name);
    }
    while (true) {
      const int code = sqlite3_step(raw);
      if (code == SQLITE_DONE) break;
      if (code != SQLITE_ROW) throw_step_failure(db, code, stop);
      // Tested only once a further row has arrived, so a result of exactly the limit ends with
      // SQLITE_DONE and is not marked truncated; one row more is dropped and sets the mark.
      if (result.rows.size() == kMaxResultRows) {
        result.truncated = true;
        break;
      }
      std::vector<core::RawJson>& row = result.rows.emplace_back();
      row.reserve(static_cast<std::size_t>(column_count));
      // Each cell is written straight into its place in the row.
      for (int i = 0; i < column_count; ++i) {
        std::string& cell = row.emplace_back(core::RawJson{std::string()}).text;
        append_sqlite_cell_json(cell, raw, i);
      }
    }
    result.execution_time_ms = millis_since(start);
    return result;
  }

  // Without result columns a single step runs the statement to its end.
  const int code = sqlite3_step(raw);
  if (code != SQLITE_DONE && code != SQLITE_ROW) throw_step_failure(db, code, stop);
  return QueryResult{.rows_affected = static_cast<std::uint64_t>(sqlite3_changes64(db)),
                     .execution_time_ms = millis_since(start)};
}

// No transaction is opened here, so what earlier statements committed stays when a later one
// fails. An empty list gives zero affected rows.
QueryResult sqlite_run_statements(sqlite3* db, const std::vector<std::string>& statements,
                                  std::chrono::steady_clock::time_point start, const SqliteRunStop& stop) {
  std::optional<QueryResult> row_set;
  std::uint64_t affected = 0;
  for (const std::string& statement : statements) {
    // SQLite's interrupt only reaches a statement that is already running; a stop that lands
    // between two statements is caught here.
    throw_if_stop_requested(stop);
    QueryResult result = sqlite_run_statement(db, statement, stop);
    if (result.is_select) {
      row_set = std::move(result);
    } else {
      affected = saturating_add(affected, result.rows_affected.value_or(0));
    }
  }
  // An INSERT of 3 rows and an UPDATE of 2 give 5, but with a SELECT anywhere among them its rows
  // are returned and the 5 is dropped.
  QueryResult result = row_set ? std::move(*row_set) : QueryResult{.rows_affected = affected};
  // Replaces the single statement's time with the time since the caller's `start`, which covers
  // the whole list.
  result.execution_time_ms = millis_since(start);
  return result;
}

}  // namespace quorvel::db
