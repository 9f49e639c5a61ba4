#pragma once
// Running statements on an SQLite connection whose lock the caller holds:
// preparing, converting cells to JSON values (or to value cells for an
// export) and the run of a statement list. Also used by paging, change sets and imports on SQLite.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite/sqlite_connection.hpp"
#include "db/model/query_result.hpp"
#include "db/model/row_sink.hpp"

struct sqlite3_stmt;

namespace quorvel::db {

struct SqliteStatementDeleter {
  void operator()(sqlite3_stmt* statement) const;
};
using SqliteStatementPtr = std::unique_ptr<sqlite3_stmt, SqliteStatementDeleter>;

// The Query error carrying SQLite's message for the connection's last failure.
[[noreturn]] void throw_sqlite_error(sqlite3* db);

// Compiles the first statement of `sql` (no cache). `tail` receives the text
// after it. Throws AppError (Query) with SQLite's message.
SqliteStatementPtr sqlite_prepare(sqlite3* db, std::string_view sql, std::string_view* tail = nullptr);

// Appends the JSON value of one cell: NULL null, INTEGER and REAL numbers
// (a REAL infinity the string "Inf" or "-Inf", as SQLite writes it), TEXT a
// string (invalid UTF-8 as U+FFFD), BLOB "0x" and lower-case hex.
void append_sqlite_cell_json(std::string& out, sqlite3_stmt* statement, int column);

// The current row of a statement as value cells for an export: INTEGER as
// its decimal, REAL as the shortest text that reads back as the same double
// (with ".0" when it has no point or exponent, so that it reads back as a
// REAL) or "Inf" / "-Inf", TEXT as its bytes, BLOB as binary. The cells are
// valid until the next step or read.
class SqliteValueRow {
 public:
  const std::vector<ValueCell>& read(sqlite3_stmt* statement, int column_count);

 private:
  std::vector<ValueCell> cells_;
  std::vector<std::string> numbers_;  // each column's number text
};

// Runs one statement as the splitter cut it: row-returning statements give
// their columns and at most 10,000 rows, others the connection's change
// count. Text left after the statement is refused, never dropped. Throws
// AppError (Query) with SQLite's message, or SqliteRunStopped when `stop`
// interrupted it.
QueryResult sqlite_run_statement(sqlite3* db, std::string_view statement, const SqliteRunStop& stop);

// Runs the statements in order: the last row set wins, otherwise the changed
// rows are summed (saturating). The first failure ends the run with that
// statement's own error. Checks `stop` before every statement.
QueryResult sqlite_run_statements(sqlite3* db, const std::vector<std::string>& statements,
                                  std::chrono::steady_clock::time_point start, const SqliteRunStop& stop);

}  // namespace quorvel::db
