// The SQLite bodies of the browsing and editing operations (engine_ops.hpp):
// SQLite has one database, "main", and no schemas; every body runs on the
// blocking pool under the connection's lock and time-out, and `cancel`
// stops it like the deadline does.

#include <sqlite3.h>

#include <charconv>
#include <cstdlib>
#include <unordered_set>

#include "app/app_error.hpp"
#include "db/provider/engine_ops.hpp"
#include "db/sqlite/sqlite_blocking.hpp"
#include "db/sqlite/sqlite_catalog.hpp"
#include "db/sqlite/sqlite_statements.hpp"

namespace quorvel::db {
namespace {

constexpr std::string_view kMainDatabase = "main";

// Each value arrives as text, and its kind picks the SQLite type it is bound as. `index` counts
// from 1, as SQLite numbers parameters. A bind that fails throws with the connection's message.
void bind_value(sqlite3* db, sqlite3_stmt* statement, int index, const BoundValue& value) {
  int code = SQLITE_OK;
  switch (value.kind) {
    case BoundKind::kNull: code = sqlite3_bind_null(statement, index); break;
    // Only the exact text "true" binds 1; any other text, "TRUE" included, binds 0.
    case BoundKind::kBool: code = sqlite3_bind_int64(statement, index, value.text == "true" ? 1 : 0); break;
    case BoundKind::kInteger:
    case BoundKind::kUnsigned: {
      std::int64_t number = 0;
      const auto parsed = std::from_chars(value.text.data(), value.text.data() + value.text.size(), number);
      // Both tests are needed. "9223372036854775808" is one past the signed range and fails on
      // `ec`, while "12.5" parses as 12 and stops at the point, so only the `ptr` test keeps it
      // from being bound as 12.
      if (parsed.ec == std::errc() && parsed.ptr == value.text.data() + value.text.size()) {
        code = sqlite3_bind_int64(statement, index, number);
      } else {
        // Beyond 64 signed bits SQLite can only hold the number as a real.
        code = sqlite3_bind_double(statement, index, std::strtod(value.text.c_str(), nullptr));
      }
      break;
    }
    case BoundKind::kReal: code = sqlite3_bind_double(statement, index, std::strtod(value.text.c_str(), nullptr)); break;
    case BoundKind::kText:
      // SQLITE_TRANSIENT makes SQLite take its own copy, so the statement does not depend on
      // `value` staying alive. The explicit length keeps NUL bytes inside the text.
      code = sqlite3_bind_text(statement, index, value.text.data(), static_cast<int>(value.text.size()), SQLITE_TRANSIENT);
      break;
  }
  if (code != SQLITE_OK) throw_sqlite_error(db);
}

void execute_plain(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw_sqlite_error(db);
}

// Borrows the handle and never closes it. with_engine_session creates one per call and destroys it
// before the blocking run ends, so work must not keep a reference to it.
class SqliteSession : public EngineSession {
 public:
  explicit SqliteSession(sqlite3* db) : db_(db) {}

  SessionOutcome run(std::string_view sql, const std::vector<BoundValue>& params) override {
    SqliteStatementPtr statement = sqlite_prepare(db_, sql);
    // SQLite compiles blank or comment-only text to no statement without reporting an error, so
    // this counts as a run that did nothing.
    if (statement == nullptr) return SessionOutcome{};
    // Checked before binding because SQLite reads an unbound parameter as NULL, which would let a
    // short list write NULLs without an error.
    if (sqlite3_bind_parameter_count(statement.get()) != static_cast<int>(params.size())) {
      throw app::AppError::query("Wrong number of parameters passed to query. Got " + std::to_string(params.size()) +
                                 ", needed " + std::to_string(sqlite3_bind_parameter_count(statement.get())));
    }
    for (std::size_t i = 0; i < params.size(); ++i) bind_value(db_, statement.get(), static_cast<int>(i + 1), params[i]);
    // Judged by columns, not by the verb: INSERT ... RETURNING has columns, so it reports returned
    // rows and no change count.
    const bool returns_rows = sqlite3_column_count(statement.get()) > 0;
    // Starting from SQLITE_ROW enters the loop. Rows are stepped past and dropped, but the
    // statement must reach SQLITE_DONE, since an error can still come after the first row.
    int code = SQLITE_ROW;
    while (code == SQLITE_ROW) code = sqlite3_step(statement.get());
    if (code != SQLITE_DONE) throw_sqlite_error(db_);
    if (returns_rows) return SessionOutcome{.returned_rows = true};
    return SessionOutcome{.rows_affected = static_cast<std::uint64_t>(sqlite3_changes64(db_))};
  }
  // A plain BEGIN is deferred: SQLite takes no file lock until the first read or write, so a busy
  // file shows up in a later statement, not here.
  void begin() override { execute_plain(db_, "BEGIN"); }
  void commit() override { execute_plain(db_, "COMMIT"); }
  // The result is dropped, so a failed ROLLBACK cannot replace the exception that
  // with_engine_session is passing on.
  void rollback() noexcept override { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }

 private:
  sqlite3* db_;
};

}  // namespace

std::optional<std::string> engine_current_database(SqliteProvider&, const core::CancelToken&) {
  return std::string(kMainDatabase);
}

std::vector<std::string> engine_databases(SqliteProvider&, const core::CancelToken&) {
  return {std::string(kMainDatabase)};
}

std::vector<SchemaInfo> engine_schemas(SqliteProvider&, std::string_view, const core::CancelToken&) {
  return {SchemaInfo{.name = std::string(kMainDatabase)}};
}

std::vector<TableInfo> engine_tables(SqliteProvider& engine, std::string_view schema, const core::CancelToken& cancel) {
  return sqlite_list_tables(engine, schema, cancel);
}

std::vector<ColumnInfo> engine_columns(SqliteProvider& engine, std::string_view, std::string_view table,
                                       const core::CancelToken& cancel) {
  return sqlite_list_columns(engine, table, cancel);
}

TableStructure engine_table_structure(SqliteProvider& engine, std::string_view, std::string_view table,
                                      const core::CancelToken& cancel) {
  return sqlite_table_structure(engine, table, cancel);
}

NamedStructures engine_table_structures(SqliteProvider& engine, std::string_view, const std::vector<std::string>& tables,
                                        const core::CancelToken& cancel) {
  NamedStructures structures;
  // The whole list is read in one blocking run, so one time-out covers all tables together, and a
  // failure on one table yields no partial list.
  run_sqlite_blocking(engine, engine.timeout_secs, cancel, [&](sqlite3* db, const SqliteRunStop& stop) {
    std::unordered_set<std::string> seen;
    for (const std::string& table : tables) {
      // Repeated names are read once, at their first place: a, b, a gives a, b.
      if (!seen.insert(table).second) continue;
      throw_if_stop_requested(stop);
      structures.emplace_back(table, sqlite_read_table_details(db, table));
    }
  });
  return structures;
}

std::string engine_object_definition(SqliteProvider& engine, std::string_view, std::string_view name,
                                     std::string_view, const core::CancelToken& cancel) {
  return sqlite_object_ddl(engine, name, cancel);
}

std::string engine_table_definition(SqliteProvider& engine, std::string_view, std::string_view table,
                                    const core::CancelToken& cancel) {
  return sqlite_object_ddl(engine, table, cancel);
}

// All of `work` runs inside one blocking run, so the connection's lock is held from its first
// statement to its last and no other user of the connection can slip into its transaction.
void with_engine_session(SqliteProvider& engine, const core::CancelToken& cancel, const EngineSessionWork& work) {
  run_sqlite_blocking(engine, engine.timeout_secs, cancel, [&work](sqlite3* db, const SqliteRunStop&) {
    SqliteSession session(db);
    try {
      work(session);
    } catch (...) {
      // Never hand the connection on with a transaction left open.
      if (sqlite3_get_autocommit(db) == 0) session.rollback();
      throw;
    }
    // Reached when `work` returns normally. Autocommit is off only while a transaction is open, so
    // work that began one and did not commit loses its changes here.
    if (sqlite3_get_autocommit(db) == 0) session.rollback();
  });
}

}  // namespace quorvel::db
