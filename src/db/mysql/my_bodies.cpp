// The MySQL and MariaDB bodies of the browsing and editing operations:
// catalog answers from the MySQL catalog readers (the database is the
// schema), and the engine session that holds one pooled connection and runs
// statements (prepared, with their values bound; session statements and
// row changes without values as text), reading at most the row cap of each. The deadline or the token
// stops a statement with KILL QUERY; the connection is then discarded.

#include <fmt/format.h>
#include <mysql.h>

#include <cstdlib>
#include <cstring>

#include "core/app_error.hpp"
#include "core/json_text.hpp"
#include "db/mysql/my_catalog.hpp"
#include "db/mysql/my_connection.hpp"
#include "db/mysql/my_protocol.hpp"
#include "db/network/pooled_run.hpp"
#include "db/network/pooled_session.hpp"
#include "db/network/session_run.hpp"
#include "db/network/socket_wait.hpp"
#include "db/sql/statement_frame.hpp"
#include "db/pool/pool.hpp"
#include "db/mysql/mysql_ops.hpp"
#include "db/sql/row_change_sql.hpp"
#include "sql_lex/statement_head.hpp"

namespace quorvel::db {
namespace {

using mysql::MyConnection;

// An UPDATE's "Rows matched: N" from the server's info text: MySQL's own
// affected count leaves out rows whose values did not change.
std::optional<std::uint64_t> rows_matched(MYSQL* mysql) {
  const char* info = mysql_info(mysql);
  if (info == nullptr) return std::nullopt;
  const char* matched = std::strstr(info, "Rows matched: ");
  if (matched == nullptr) return std::nullopt;
  return std::strtoull(matched + std::strlen("Rows matched: "), nullptr, 10);
}

// Binds `params` to a statement's placeholders; the buffers live in this
// record, so it must outlive the statement's execution.
struct BoundParams {
  explicit BoundParams(const std::vector<BoundValue>& params)
      : binds(params.size()), integers(params.size()), reals(params.size()), lengths(params.size()),
        nulls(params.size()) {
    for (std::size_t i = 0; i < params.size(); ++i) {
      const BoundValue& value = params[i];
      MYSQL_BIND& bind = binds[i];
      switch (value.kind) {
        case BoundKind::kNull:
          bind.buffer_type = MYSQL_TYPE_NULL;
          nulls[i] = 1;
          bind.is_null = &nulls[i];
          break;
        case BoundKind::kBool:
        case BoundKind::kInteger:
        case BoundKind::kUnsigned:
          integers[i] = value.kind == BoundKind::kBool
                            ? (value.text == "true" ? 1 : 0)
                            : static_cast<long long>(value.kind == BoundKind::kUnsigned
                                                         ? std::strtoull(value.text.c_str(), nullptr, 10)
                                                         : std::strtoll(value.text.c_str(), nullptr, 10));
          bind.buffer_type = MYSQL_TYPE_LONGLONG;
          bind.buffer = &integers[i];
          bind.is_unsigned = value.kind == BoundKind::kUnsigned;
          break;
        case BoundKind::kReal:
          reals[i] = std::strtod(value.text.c_str(), nullptr);
          bind.buffer_type = MYSQL_TYPE_DOUBLE;
          bind.buffer = &reals[i];
          break;
        case BoundKind::kText:
        case BoundKind::kBytes:
          // Bytes go as a binary string, which the server stores unchanged
          // in binary and BIT columns and refuses in text and number ones.
          lengths[i] = value.text.size();
          bind.buffer_type = value.kind == BoundKind::kBytes ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
          bind.buffer = const_cast<char*>(value.text.data());
          bind.buffer_length = value.text.size();
          bind.length = &lengths[i];
          break;
      }
    }
  }
  std::vector<MYSQL_BIND> binds;
  std::vector<long long> integers;
  std::vector<double> reals;
  std::vector<unsigned long> lengths;
  std::vector<my_bool> nulls;
};

// Whether a prepared statement counts as returning rows: a row came, or its
// first word names a query (a CALL or EXECUTE without rows counts changes).
bool counts_as_rows(std::string_view sql, const mysql::MyPreparedOutcome& outcome) {
  if (outcome.saw_row) return true;
  if (!statement_returns_rows(sql, EngineKind::kMySql)) return false;
  const std::string first = statement_first_keyword(sql, EngineKind::kMySql);
  return first != "CALL" && first != "EXECUTE";
}

bool mysql_table_has_transactions(EngineSession& session, const TableRef& table);

bool is_row_change(std::string_view sql) {
  return sql_lex::statement_action(statement_first_keyword(sql, EngineKind::kMySql)) ==
         sql_lex::StatementAction::kRowChange;
}

class MySession : public EngineSession {
 public:
  // The deadline and the token end a wait at once; the statement in flight
  // is then stopped with KILL QUERY and the connection closed. The token
  // also sends KILL QUERY itself, for the one call that blocks (a prepared
  // statement without values sent with its execute).
  MySession(MyConnection& connection, const core::Deadline& deadline, const core::CancelToken& cancel)
      : connection_(connection),
        waiter_(deadline, &cancel),
        kill_(cancel.on_cancel([&connection] { connection.send_kill(); })) {}

  SessionOutcome run(std::string_view sql, const std::vector<BoundValue>& params) override {
    try {
      if (params.empty() && mysql::my_protocol_for(sql) == mysql::MyProtocol::kText) return run_text(sql);
      if (params.empty() && is_row_change(sql)) return run_row_change_as_text(sql);
      BoundParams bound(params);
      const std::optional<mysql::MyPreparedOutcome> prepared = connection_.execute_prepared(
          sql, bound.binds, network::kRowCap, network::is_plain_read(sql, EngineKind::kMySql, true), waiter_);
      // The server refused to prepare it (error 1295): the text protocol
      // carries it instead.
      if (!prepared) return run_text(sql);
      SessionOutcome outcome{.returned_rows = counts_as_rows(sql, *prepared), .truncated = prepared->truncated};
      if (!outcome.returned_rows) {
        outcome.rows_affected = rows_matched(connection_.raw()).value_or(prepared->affected);
      }
      return outcome;
    } catch (const mysql::MyInterrupted& stop) {
      throw network::stop_error(stop);
    }
  }

  // One INSERT of literals over the text protocol: the server parses the
  // values with the statement instead of preparing thousands of
  // placeholders first. Only where a failing INSERT leaves nothing behind.
  bool has_bulk_insert() const override { return true; }
  bool bulk_insert(const TableRef& table, const std::vector<std::string>& columns,
                   const std::vector<std::vector<BoundValue>>& rows) override {
    if (!only_texts_bytes_and_nulls(rows) || !mysql_table_has_transactions(*this, table)) return false;
    std::string sql = "INSERT INTO ";
    if (!table.schema.empty()) sql.append(quote_identifier(table.schema, EngineKind::kMySql)).append(".");
    sql.append(quote_identifier(table.name, EngineKind::kMySql)).append(" (");
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) sql.append(", ");
      sql.append(quote_identifier(columns[i], EngineKind::kMySql));
    }
    sql.append(") VALUES ");
    for (std::size_t r = 0; r < rows.size(); ++r) {
      sql.append(r == 0 ? "(" : ", (");
      for (std::size_t i = 0; i < rows[r].size(); ++i) {
        if (i > 0) sql.append(", ");
        const BoundValue& value = rows[r][i];
        if (value.kind == BoundKind::kNull) {
          sql.append("NULL");
          continue;
        }
        // X'..' is a binary string in every column, never a number (0x..
        // would be one in a number column on MySQL).
        if (value.kind == BoundKind::kBytes) {
          sql.append(sql_literal(value, EngineKind::kMySql));
          continue;
        }
        // The connection's own escaping follows its character set and the
        // session's NO_BACKSLASH_ESCAPES. It writes into the statement
        // itself, given the room it asks for, so a large field is not held
        // a third time in a buffer of its own.
        sql.push_back('\'');
        const std::size_t start = sql.size();
        sql.resize(start + value.text.size() * 2 + 1);
        const unsigned long length =
            mysql_real_escape_string(connection_.raw(), sql.data() + start, value.text.data(), value.text.size());
        if (length == static_cast<unsigned long>(-1)) return false;
        sql.resize(start + length);
        sql.push_back('\'');
      }
      sql.push_back(')');
    }
    try {
      run_text(sql);
    } catch (const mysql::MyInterrupted& stop) {
      throw network::stop_error(stop);
    }
    return true;
  }

  // An export's rows come through the prepared-statement protocol, which
  // alone gives every digit of a FLOAT; a statement the server cannot
  // prepare, and every other reader, take the text protocol.
  void stream_rows(std::string_view sql, RowSink& sink) override {
    try {
      auto* const values = dynamic_cast<ValueRowSink*>(&sink);
      if (values != nullptr && connection_.stream_values(sql, sink, *values, waiter_)) return;
      connection_.run(sql, 0, false, waiter_, true, &sink);
    } catch (const mysql::MyInterrupted& stop) {
      throw network::stop_error(stop);
    }
  }

  // An error packet carries no status flags, so the session's flags are
  // brought up to date by a statement that does nothing first.
  bool transaction_lost() override {
    exec("DO 0");
    return !connection_.holds_transaction();
  }

  void begin() override { exec("START TRANSACTION"); }
  void commit() override { exec("COMMIT"); }
  void rollback() noexcept override {
    if (connection_.broken()) return;
    try {
      connection_.exec("ROLLBACK", waiter_);
    } catch (...) {
      // The transaction may still be open: the connection is closed instead.
      broken_ = true;
    }
  }
  std::optional<std::string> server_session_id() const override {
    return std::to_string(mysql_thread_id(connection_.raw()));
  }
  // A script may leave a transaction open (its own BEGIN): its locks and
  // rows must not reach the pool's next user.
  bool reusable() const {
    return !broken_ && !connection_.broken() && !waiter_.cancelled() && !connection_.holds_transaction();
  }

  bool still_read_only() {
    try {
      return mysql::my_session_still_read_only(connection_, waiter_);
    } catch (const mysql::MyInterrupted& stop) {
      throw network::stop_error(stop);
    }
  }

 private:
  // Session statements, PREPARE and routine bodies: the server's outcome is
  // read, and any rows are read past and dropped, as a run of
  // `execute_query` reads them.
  SessionOutcome run_text(std::string_view sql) {
    const mysql::MyRows rows = mysql::run_capped(connection_, sql, waiter_);
    return {.returned_rows = false, .rows_affected = rows.affected, .truncated = rows.truncated};
  }

  // A change without values gains nothing from being prepared: the server
  // would prepare, run and close it, one and a half to two times the work
  // of parsing and running the text once, and a script of thousands of
  // INSERTs waits on exactly that. Counted as the prepared path counts it
  // (an UPDATE's matched rows; rows of a RETURNING clause).
  SessionOutcome run_row_change_as_text(std::string_view sql) {
    const mysql::MyRows rows = mysql::run_capped(connection_, sql, waiter_);
    if (rows.has_row_set) return {.returned_rows = true, .truncated = rows.truncated};
    return {.returned_rows = false, .rows_affected = rows_matched(connection_.raw()).value_or(rows.affected)};
  }
  void exec(std::string_view sql) {
    try {
      connection_.exec(sql, waiter_);
    } catch (const mysql::MyInterrupted& stop) {
      throw network::stop_error(stop);
    }
  }

  MyConnection& connection_;
  network::SocketWaiter waiter_;
  const core::CancelRegistration kill_;
  bool broken_ = false;
};

// The first cell of the first row, as its JSON text.
class FirstCellSink : public RowSink {
 public:
  void on_columns(const std::vector<std::string>&) override {}
  void on_row(std::vector<core::RawJson> row) override {
    if (!cell && !row.empty()) cell = std::move(row.front().text);
  }
  std::optional<std::string> cell{};
};

// MyISAM, Aria, MEMORY and the like answer NO; a table the catalog does not
// show counts as one without.
bool mysql_table_has_transactions(EngineSession& session, const TableRef& table) {
  const auto literal = [](std::string_view text) {
    return sql_literal(core::RawJson{core::json_string(text)}, EngineKind::kMySql);
  };
  FirstCellSink sink;
  session.stream_rows(
      fmt::format("SELECT e.TRANSACTIONS FROM information_schema.TABLES t JOIN information_schema.ENGINES e "
                  "ON e.ENGINE = t.ENGINE WHERE t.TABLE_SCHEMA = {} AND t.TABLE_NAME = {}",
                  table.schema.empty() ? "DATABASE()" : literal(table.schema), literal(table.name)),
      sink);
  return sink.cell == core::json_string("YES");
}

}  // namespace

std::optional<std::string> engine_current_database(MySqlProvider& engine, const core::CancelToken& cancel) {
  return mysql::my_current_database(engine.handle, cancel);
}

std::vector<std::string> engine_databases(MySqlProvider& engine, const core::CancelToken& cancel) {
  return mysql::my_list_databases(engine.handle, cancel);
}

std::vector<std::string> engine_user_databases(MySqlProvider& engine, const core::CancelToken& cancel) {
  return mysql::without_mysql_system_schemas(engine_databases(engine, cancel));
}

std::vector<SchemaInfo> engine_schemas(MySqlProvider&, std::string_view database, const core::CancelToken&) {
  return {SchemaInfo{.name = std::string(database)}};
}

std::vector<TableInfo> engine_tables(MySqlProvider& engine, std::string_view schema, const core::CancelToken& cancel) {
  return mysql::my_list_tables(engine.handle, std::string(schema), cancel);
}

std::vector<ColumnInfo> engine_columns(MySqlProvider& engine, std::string_view schema, std::string_view table,
                                       const core::CancelToken& cancel) {
  return mysql::my_list_columns(engine.handle, std::string(schema), std::string(table), cancel);
}

TableStructure engine_table_structure(MySqlProvider& engine, std::string_view schema, std::string_view table,
                                      const core::CancelToken& cancel) {
  return mysql::my_table_details(engine.handle, std::string(schema), std::string(table), cancel);
}

NamedStructures engine_table_structures(MySqlProvider& engine, std::string_view schema,
                                        const std::vector<std::string>& tables, const core::CancelToken& cancel) {
  return structures_in_request_order(
      tables, mysql::my_table_details_batch(engine.handle, std::string(schema), tables, cancel));
}

std::string engine_object_definition(MySqlProvider& engine, std::string_view schema, std::string_view name,
                                     std::string_view table_type, const core::CancelToken& cancel) {
  return mysql::my_object_ddl(engine.handle, std::string(schema), std::string(name), std::string(table_type), cancel);
}

std::string engine_table_definition(MySqlProvider& engine, std::string_view schema, std::string_view table,
                                    const core::CancelToken& cancel) {
  return mysql::my_show_create_table(engine.handle, std::string(schema), std::string(table), cancel);
}

void with_engine_session(MySqlProvider& engine, const core::CancelToken& cancel, const EngineSessionWork& work) {
  network::with_pooled_session<MySession>(*engine.handle.pool, engine.timeout_secs, cancel, engine.read_only, work);
}

std::size_t engine_rows_per_insert(MySqlProvider&, EngineSession& session, const TableRef& table,
                                   std::size_t columns) {
  if (!mysql_table_has_transactions(session, table)) return 1;
  return rows_per_insert_within(65'000, columns);
}

}  // namespace quorvel::db
