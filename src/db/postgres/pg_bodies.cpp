// The PostgreSQL bodies of the browsing and editing operations: catalog
// answers from the PostgreSQL catalog readers, and the engine session that
// holds one pooled connection and runs statements with their values bound
// through the extended protocol (types left for the server to infer).

#include <libpq-fe.h>

#include <cstdlib>

#include "core/app_error.hpp"
#include "db/pool/pool.hpp"
#include "db/network/pooled_run.hpp"
#include "db/network/pooled_session.hpp"
#include "db/network/socket_wait.hpp"
#include "db/postgres/pg_catalog.hpp"
#include "db/postgres/pg_connection.hpp"
#include "db/postgres/pg_row_stream.hpp"
#include "db/values/copy_text.hpp"
#include "db/postgres/postgres_ops.hpp"
#include "db/sql/row_change_sql.hpp"
#include "db/model/catalog_gathering.hpp"
#include "db/model/table_types.hpp"
#include "db/ddl/create_table.hpp"

namespace quorvel::db {
namespace {

using postgres::PgConnection;
using postgres::PgResult;

class PgSession : public EngineSession {
 public:
  PgSession(PgConnection& connection, const core::Deadline& deadline, const core::CancelToken& cancel)
      : connection_(connection), waiter_(deadline, &cancel) {}

  SessionOutcome run(std::string_view sql, const std::vector<BoundValue>& params) override {
    if (params.empty()) return run_capped(sql);
    const std::string text(sql);
    const int count = static_cast<int>(params.size());
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    values.reserve(params.size());
    bool has_bytes = false;
    for (const BoundValue& param : params) {
      values.push_back(param.kind == BoundKind::kNull ? nullptr : param.text.c_str());
      lengths.push_back(static_cast<int>(param.text.size()));
      formats.push_back(param.kind == BoundKind::kBytes ? 1 : 0);
      has_bytes = has_bytes || param.kind == BoundKind::kBytes;
    }
    PGconn* conn = connection_.raw();
    if (has_bytes) refuse_bytes_outside_bytea(conn, text, params);
    const int sent = has_bytes ? PQsendQueryPrepared(conn, "", count, values.data(), lengths.data(), formats.data(), 0)
                               : PQsendQueryParams(conn, text.c_str(), count, nullptr, values.data(), nullptr,
                                                   nullptr, 0);
    if (sent == 0) {
      broken_ = true;
      throw core::AppError::query(PQerrorMessage(conn));
    }
    flush(conn);
    SessionOutcome outcome;
    std::optional<core::AppError> error;
    while (PgResult result = next_result(conn)) {
      switch (PQresultStatus(result.get())) {
        case PGRES_TUPLES_OK:
          outcome.returned_rows = true;
          break;
        case PGRES_COMMAND_OK: {
          const char* tuples = PQcmdTuples(result.get());
          if (tuples != nullptr && *tuples != '\0') outcome.rows_affected = std::strtoull(tuples, nullptr, 10);
          break;
        }
        case PGRES_EMPTY_QUERY:
          break;
        default:
          if (!error) error = postgres::pg_result_error(result.get());
      }
    }
    if (PQstatus(conn) != CONNECTION_OK) broken_ = true;
    if (error) throw *error;
    return outcome;
  }

  void stream_rows(std::string_view sql, RowSink& sink) override {
    try {
      postgres::pg_stream_rows(connection_, sql, sink, waiter_);
    } catch (const postgres::PgInterrupted& stop) {
      broken_ = true;
      throw network::stop_error(stop);
    } catch (...) {
      // The sink gave up mid-statement: the rest of the rows is still on
      // the wire, so the connection is closed rather than drained.
      broken_ = true;
      throw;
    }
  }

  bool has_bulk_insert() const override { return true; }
  bool bulk_insert(const TableRef& table, const std::vector<std::string>& columns,
                   const std::vector<std::vector<BoundValue>>& rows) override {
    try {
      if (!only_texts_and_nulls(rows) || table.schema.empty() || !copy_loads_as_insert(table)) return false;
      std::string statement = "COPY " + quote_identifier(table.schema, EngineKind::kPostgres) + "." +
                              quote_identifier(table.name, EngineKind::kPostgres) + " (";
      for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) statement.append(", ");
        statement.append(quote_identifier(columns[i], EngineKind::kPostgres));
      }
      statement.append(") FROM STDIN");
      connection_.copy_in(statement, copy_text(rows), waiter_);
      return true;
    } catch (const postgres::PgInterrupted& stop) {
      broken_ = true;
      throw network::stop_error(stop);
    }
  }

  bool transaction_lost() override { return PQtransactionStatus(connection_.raw()) != PQTRANS_INTRANS; }

  void begin() override { run("BEGIN", {}); }
  void commit() override { run("COMMIT", {}); }
  void rollback() noexcept override {
    if (broken_ || PQtransactionStatus(connection_.raw()) == PQTRANS_IDLE) return;
    try {
      run("ROLLBACK", {});
    } catch (...) {
      // The transaction may still be open: the connection is closed instead.
      broken_ = true;
    }
  }
  std::optional<std::string> server_session_id() const override {
    return std::to_string(PQbackendPID(connection_.raw()));
  }
  // A connection whose request was abandoned is closed, never lent again;
  // so is one a script left inside its own transaction.
  bool reusable() const {
    return !broken_ && !connection_.broken() && PQtransactionStatus(connection_.raw()) == PQTRANS_IDLE;
  }

  bool still_read_only() {
    try {
      return postgres::pg_session_still_read_only(connection_, waiter_);
    } catch (const postgres::PgInterrupted& stop) {
      broken_ = true;
      throw network::stop_error(stop);
    }
  }

 private:
  // A statement without values (a script's) is read as a run of
  // `execute_query` reads it, one row at a time up to the row cap, so a huge
  // result never lands in memory whole.
  SessionOutcome run_capped(std::string_view sql) {
    try {
      const postgres::PgStatementRows rows = postgres::run_capped(connection_, sql, waiter_);
      SessionOutcome outcome{.returned_rows = rows.has_row_set, .truncated = rows.truncated};
      if (!rows.has_row_set) outcome.rows_affected = rows.affected;
      return outcome;
    } catch (const postgres::PgInterrupted& stop) {
      broken_ = true;
      throw network::stop_error(stop);
    }
  }

  // COPY writes what an INSERT of the same values writes into a plain or
  // partitioned table, except where rules rewrite the INSERT, row security
  // (which COPY refuses) filters it, or an identity column is GENERATED
  // ALWAYS (which COPY fills from the input as OVERRIDING SYSTEM VALUE
  // would, while an INSERT is refused).
  bool copy_loads_as_insert(const TableRef& table) {
    const std::vector<PgResult> found = connection_.fetch(
        "SELECT 1 FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
        "WHERE n.nspname = $1 AND c.relname = $2 AND c.relkind IN ('r', 'p') AND NOT c.relhasrules "
        "AND NOT c.relrowsecurity AND NOT EXISTS (SELECT 1 FROM pg_catalog.pg_attribute a "
        "WHERE a.attrelid = c.oid AND a.attidentity = 'a' AND NOT a.attisdropped)",
        {table.schema, table.name}, waiter_);
    return !found.empty() && PQntuples(found.front().get()) == 1;
  }

  // The rows in COPY's text form, \N for NULL.
  static std::string copy_text(const std::vector<std::vector<BoundValue>>& rows) {
    // Sized exactly, so that a large field is not copied into a buffer
    // grown to twice its size.
    std::size_t size = 0;
    for (const std::vector<BoundValue>& row : rows) {
      for (const BoundValue& value : row) size += copy_escaped_size(value.text) + 3;
    }
    std::string data;
    data.reserve(size);
    for (const std::vector<BoundValue>& row : rows) {
      for (std::size_t i = 0; i < row.size(); ++i) {
        if (i > 0) data.push_back('\t');
        if (row[i].kind == BoundKind::kNull) {
          data.append("\\N");
          continue;
        }
        append_copy_escaped(data, row[i].text);
      }
      data.push_back('\n');
    }
    return data;
  }

  // Prepares `sql` as the unnamed statement and refuses it unless every
  // bytes value fills a bytea: only there does the binary format give the
  // bytes themselves (a text column would take bytea's hexadecimal text, a
  // number column would read the bytes as its binary form).
  void refuse_bytes_outside_bytea(PGconn* conn, const std::string& sql, const std::vector<BoundValue>& params) {
    constexpr Oid kByteaOid = 17;
    if (PQsendPrepare(conn, "", sql.c_str(), static_cast<int>(params.size()), nullptr) == 0) fail(conn);
    flush(conn);
    take_command_results(conn);
    if (PQsendDescribePrepared(conn, "") == 0) fail(conn);
    flush(conn);
    const PgResult described = take_command_results(conn);
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (params[i].kind == BoundKind::kBytes && PQparamtype(described.get(), static_cast<int>(i)) != kByteaOid) {
        throw bytes_refusal(i + 1, "which PostgreSQL takes only into a bytea column");
      }
    }
  }
  // Reads the results of a prepare or describe; the last one. Throws the
  // server's error.
  PgResult take_command_results(PGconn* conn) {
    PgResult last;
    std::optional<core::AppError> error;
    while (PgResult result = next_result(conn)) {
      if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
        if (!error) error = postgres::pg_result_error(result.get());
        continue;
      }
      last = std::move(result);
    }
    if (PQstatus(conn) != CONNECTION_OK) broken_ = true;
    if (error) throw *error;
    return last;
  }

  // The wait ended by the deadline or the token: the server is asked to stop
  // the statement and the connection is not used again.
  [[noreturn]] void interrupted(network::WaitOutcome outcome) {
    connection_.send_cancel();
    broken_ = true;
    throw outcome == network::WaitOutcome::kCancelled ? core::AppError::query_cancelled()
                                                   : core::AppError::query_timeout();
  }
  void flush(PGconn* conn) {
    for (;;) {
      const int flushed = PQflush(conn);
      if (flushed == 0) return;
      if (flushed < 0) fail(conn);
      const network::WaitOutcome outcome = waiter_.wait(PQsocket(conn), true, true);
      if (outcome != network::WaitOutcome::kReady) interrupted(outcome);
      if (PQconsumeInput(conn) == 0) fail(conn);
    }
  }
  PgResult next_result(PGconn* conn) {
    while (PQisBusy(conn) != 0) {
      const network::WaitOutcome outcome = waiter_.wait(PQsocket(conn), true, false);
      if (outcome != network::WaitOutcome::kReady) interrupted(outcome);
      if (PQconsumeInput(conn) == 0) fail(conn);
    }
    return PgResult(PQgetResult(conn));
  }
  [[noreturn]] void fail(PGconn* conn) {
    broken_ = true;
    throw core::AppError::query(PQerrorMessage(conn));
  }

  PgConnection& connection_;
  network::SocketWaiter waiter_;
  bool broken_ = false;
};


}  // namespace

std::optional<std::string> engine_current_database(PostgresProvider& engine, const core::CancelToken& cancel) {
  return postgres::pg_current_database(engine.handle, cancel);
}

std::vector<std::string> engine_databases(PostgresProvider& engine, const core::CancelToken& cancel) {
  std::vector<std::string> names;
  // Checked outside the try: a cancel is no refused listing.
  stop_if_cancelled(cancel);
  try {
    for (const postgres::PgTextRow& row : postgres::pg_fetch_all(
             engine.handle, "SELECT datname FROM pg_database WHERE datistemplate = false ORDER BY datname", {})) {
      if (!row.empty() && row[0]) names.push_back(*row[0]);
    }
  } catch (const core::AppError&) {
    names.clear();  // a role that may not read pg_database still sees its own database
  }
  if (names.empty()) names.push_back(postgres::pg_current_database(engine.handle, cancel));
  return names;
}

std::vector<SchemaInfo> engine_schemas(PostgresProvider& engine, std::string_view, const core::CancelToken& cancel) {
  std::vector<SchemaInfo> schemas;
  for (std::string& name : postgres::pg_list_schemas(engine.handle, cancel)) {
    schemas.push_back({.name = std::move(name)});
  }
  return schemas;
}

std::vector<TableInfo> engine_tables(PostgresProvider& engine, std::string_view schema,
                                     const core::CancelToken& cancel) {
  return postgres::pg_list_tables(engine.handle, std::string(schema), cancel);
}

std::vector<ColumnInfo> engine_columns(PostgresProvider& engine, std::string_view schema, std::string_view table,
                                       const core::CancelToken& cancel) {
  return postgres::pg_list_columns(engine.handle, std::string(schema), std::string(table), cancel);
}

TableStructure engine_table_structure(PostgresProvider& engine, std::string_view schema, std::string_view table,
                                      const core::CancelToken& cancel) {
  return postgres::pg_table_details(engine.handle, std::string(schema), std::string(table), cancel);
}

NamedStructures engine_table_structures(PostgresProvider& engine, std::string_view schema,
                                        const std::vector<std::string>& tables, const core::CancelToken& cancel) {
  return structures_in_request_order(
      tables, postgres::pg_table_details_batch(engine.handle, std::string(schema), tables, cancel));
}

std::string engine_table_definition(PostgresProvider& engine, std::string_view schema, std::string_view table,
                                    const core::CancelToken& cancel) {
  const std::string schema_name(schema);
  const std::string table_name(table);
  const TableStructure structure = postgres::pg_table_details(engine.handle, schema_name, table_name, cancel);
  const std::set<std::string> always = postgres::pg_always_identity_columns(engine.handle, schema_name, table_name, cancel);
  std::vector<ddl::ColumnDefinition> columns;
  for (const ColumnInfo& column : structure.columns) {
    columns.push_back(ddl::column_definition_of(column));
    columns.back().identity_always = always.contains(column.name);
  }
  return ddl::build_table_definition(DbType::kPostgresql, schema, table, columns, structure);
}

std::string engine_object_definition(PostgresProvider& engine, std::string_view schema, std::string_view name,
                                     std::string_view table_type, const core::CancelToken& cancel) {
  if (is_view_type(table_type) || is_routine_type(table_type)) {
    return postgres::pg_object_ddl(engine.handle, std::string(schema), std::string(name), std::string(table_type),
                                   cancel);
  }
  return engine_table_definition(engine, schema, name, cancel);
}

void with_engine_session(PostgresProvider& engine, const core::CancelToken& cancel, const EngineSessionWork& work) {
  network::with_pooled_session<PgSession>(*engine.handle.pool, engine.timeout_secs, cancel, engine.read_only, work);
}

std::size_t engine_rows_per_insert(PostgresProvider&, EngineSession&, const TableRef&, std::size_t columns) {
  return rows_per_insert_within(65'000, columns);
}

}  // namespace quorvel::db
