// The SQLite bodies of the browsing and editing operations: catalog answers
// from the SQLite catalog readers, and the engine session that runs bound
// statements on the locked connection. SQLite has one database per file,
// shown as the schema "main"; a table of "temp" or of an attached database is
// read and edited in its own schema.

#include <sqlite3.h>

#include <cstdlib>

#include "core/app_error.hpp"
#include "core/unicode_text.hpp"
#include "db/sqlite/sqlite_ops.hpp"
#include "db/sql/identifiers.hpp"
#include "db/sql/row_change_sql.hpp"
#include "db/sqlite/sqlite_blocking.hpp"
#include "db/sqlite/sqlite_catalog.hpp"
#include "db/sqlite/sqlite_statements.hpp"
#include "db/model/table_types.hpp"

namespace quorvel::db {
namespace {

std::string_view schema_or_main(std::string_view schema) {
  return core::trim_unicode_white_space(schema).empty() ? std::string_view("main") : schema;
}

void bind(sqlite3* db, sqlite3_stmt* statement, int index, const BoundValue& value) {
  int rc = SQLITE_OK;
  switch (value.kind) {
    case BoundKind::kNull:
      rc = sqlite3_bind_null(statement, index);
      break;
    case BoundKind::kBool:
      rc = sqlite3_bind_int(statement, index, value.text == "true" ? 1 : 0);
      break;
    case BoundKind::kInteger:
      rc = sqlite3_bind_int64(statement, index, std::strtoll(value.text.c_str(), nullptr, 10));
      break;
    case BoundKind::kUnsigned: {
      // SQLite's integers are signed; a larger number is kept as a real, as
      // SQLite reads such a literal.
      const unsigned long long n = std::strtoull(value.text.c_str(), nullptr, 10);
      rc = n <= static_cast<unsigned long long>(INT64_MAX)
               ? sqlite3_bind_int64(statement, index, static_cast<sqlite3_int64>(n))
               : sqlite3_bind_double(statement, index, static_cast<double>(n));
      break;
    }
    case BoundKind::kReal:
      rc = sqlite3_bind_double(statement, index, std::strtod(value.text.c_str(), nullptr));
      break;
    case BoundKind::kText:
      // Every statement is stepped and reset while its values are alive:
      // SQLite reads the text where it lies instead of copying it first (a
      // field of many megabytes is then held once less).
      rc = sqlite3_bind_text64(statement, index, value.text.data(), value.text.size(), SQLITE_STATIC, SQLITE_UTF8);
      break;
    case BoundKind::kBytes:
      // `value` outlives the statement's steps, so SQLite need not copy it.
      rc = sqlite3_bind_blob64(statement, index, value.text.data(), value.text.size(), SQLITE_STATIC);
      break;
  }
  if (rc != SQLITE_OK) throw_sqlite_error(db);
}

class SqliteSession : public EngineSession {
 public:
  SqliteSession(sqlite3* db, const SqliteRunStop& stop) : db_(db), stop_(stop) {}

  SessionOutcome run(std::string_view sql, const std::vector<BoundValue>& params) override {
    throw_if_stop_requested(stop_);
    std::string_view tail;
    SqliteStatementPtr statement = sqlite_prepare(db_, sql, &tail);
    if (!core::trim_unicode_white_space(tail).empty()) {
      throw core::AppError::query("A built statement must be one statement");
    }
    if (!statement) return {};
    for (std::size_t i = 0; i < params.size(); ++i) bind(db_, statement.get(), static_cast<int>(i + 1), params[i]);
    const bool returns_rows = sqlite3_column_count(statement.get()) > 0;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
      throw_if_stop_requested(stop_);
      throw_sqlite_error(db_);
    }
    SessionOutcome outcome{.returned_rows = returns_rows, .rows_affected = std::nullopt};
    if (!returns_rows || sqlite3_stmt_readonly(statement.get()) == 0) {
      outcome.rows_affected = static_cast<std::uint64_t>(sqlite3_changes64(db_));
    }
    return outcome;
  }

  void stream_rows(std::string_view sql, RowSink& sink) override {
    throw_if_stop_requested(stop_);
    std::string_view tail;
    SqliteStatementPtr statement = sqlite_prepare(db_, sql, &tail);
    if (!core::trim_unicode_white_space(tail).empty()) {
      throw core::AppError::query("An exported query must be one statement");
    }
    if (!statement) return;
    sqlite3_stmt* raw = statement.get();
    const int column_count = sqlite3_column_count(raw);
    if (column_count > 0) {
      std::vector<std::string> names;
      for (int i = 0; i < column_count; ++i) {
        const char* name = sqlite3_column_name(raw, i);
        names.emplace_back(name == nullptr ? "" : name);
      }
      sink.on_columns(names);
    }
    ValueRowSink* value_sink = dynamic_cast<ValueRowSink*>(&sink);
    SqliteValueRow value_row;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
      if (value_sink != nullptr) {
        value_sink->on_value_row(value_row.read(raw, column_count));
        continue;
      }
      std::vector<core::RawJson> row;
      row.reserve(static_cast<std::size_t>(column_count));
      for (int i = 0; i < column_count; ++i) {
        append_sqlite_cell_json(row.emplace_back(core::RawJson{std::string()}).text, raw, i);
      }
      sink.on_row(std::move(row));
    }
    if (rc != SQLITE_DONE) {
      throw_if_stop_requested(stop_);
      throw_sqlite_error(db_);
    }
  }

  // One INSERT prepared once and run per row, each row's values bound where
  // they lie: no statement of several rows copies them, and SQLite parses
  // the text once for the whole batch.
  bool has_bulk_insert() const override { return true; }
  bool bulk_insert(const TableRef& table, const std::vector<std::string>& columns,
                   const std::vector<std::vector<BoundValue>>& rows) override {
    throw_if_stop_requested(stop_);
    std::string sql = "INSERT INTO " + qualified_table_name(table, EngineKind::kSqlite) + " (";
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) sql.append(", ");
      sql.append(quote_identifier(columns[i], EngineKind::kSqlite));
    }
    sql.append(") VALUES (");
    for (std::size_t i = 0; i < columns.size(); ++i) sql.append(i == 0 ? "?" : ", ?");
    sql.append(")");
    const SqliteStatementPtr statement = sqlite_prepare(db_, sql);
    for (const std::vector<BoundValue>& row : rows) {
      sqlite3_reset(statement.get());
      for (std::size_t i = 0; i < row.size(); ++i) bind(db_, statement.get(), static_cast<int>(i + 1), row[i]);
      if (sqlite3_step(statement.get()) != SQLITE_DONE) {
        throw_if_stop_requested(stop_);
        throw_sqlite_error(db_);
      }
    }
    return true;
  }

  // SQLite keeps the transaction after a failed statement, except after the
  // errors that make it roll back by itself (a full disk, I/O, busy).
  bool transaction_lost() override { return sqlite3_get_autocommit(db_) != 0; }

  void begin() override { exec("BEGIN"); }
  void commit() override { exec("COMMIT"); }
  void rollback() noexcept override {
    if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }

 private:
  void exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw_sqlite_error(db_);
  }
  sqlite3* db_;
  const SqliteRunStop& stop_;
};

template <typename Result, typename Work>
Result on_connection(SqliteProvider& engine, const core::CancelToken& cancel, Work work) {
  Result result{};
  run_sqlite_blocking(engine, engine.timeout_secs, cancel,
                      [&](sqlite3* db, const SqliteRunStop&) { result = work(db); });
  return result;
}

}  // namespace

std::optional<std::string> engine_current_database(SqliteProvider&, const core::CancelToken&) { return "main"; }

std::vector<std::string> engine_databases(SqliteProvider&, const core::CancelToken&) { return {"main"}; }

std::vector<SchemaInfo> engine_schemas(SqliteProvider&, std::string_view, const core::CancelToken&) {
  return {SchemaInfo{.name = "main"}};
}

std::vector<TableInfo> engine_tables(SqliteProvider& engine, std::string_view schema, const core::CancelToken& cancel) {
  return sqlite_list_tables(engine, schema, cancel);
}

std::vector<ColumnInfo> engine_columns(SqliteProvider& engine, std::string_view schema, std::string_view table,
                                       const core::CancelToken& cancel) {
  const std::string name(table);
  const std::string in_schema(schema_or_main(schema));
  return on_connection<std::vector<ColumnInfo>>(engine, cancel,
                                                [&](sqlite3* db) { return sqlite_read_columns(db, name, in_schema); });
}

TableStructure engine_table_structure(SqliteProvider& engine, std::string_view, std::string_view table,
                                      const core::CancelToken& cancel) {
  return sqlite_table_structure(engine, table, cancel);
}

NamedStructures engine_table_structures(SqliteProvider& engine, std::string_view, const std::vector<std::string>& tables,
                                        const core::CancelToken& cancel) {
  // One blocking task and one hold of the lock for the whole list; the
  // deadline's stop, like the token, ends it between two tables.
  NamedStructures structures;
  run_sqlite_blocking(engine, engine.timeout_secs, cancel, [&](sqlite3* db, const SqliteRunStop& stop) {
    structures = read_structures_one_by_one(tables, cancel, [&](const std::string& name) {
      throw_if_stop_requested(stop);
      return sqlite_read_table_details(db, name);
    });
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

void with_engine_session(SqliteProvider& engine, const core::CancelToken& cancel, const EngineSessionWork& work) {
  run_sqlite_blocking(engine, engine.timeout_secs, cancel, [&](sqlite3* db, const SqliteRunStop& stop) {
    SqliteSession session(db, stop);
    try {
      work(session);
    } catch (...) {
      // The shared connection never stays inside a transaction.
      session.rollback();
      throw;
    }
  });
}

std::size_t engine_rows_per_insert(SqliteProvider&, EngineSession&, const TableRef&, std::size_t columns) {
  return rows_per_insert_within(999, columns);
}

}  // namespace quorvel::db
