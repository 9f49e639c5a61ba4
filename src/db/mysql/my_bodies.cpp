// The MySQL and MariaDB bodies of the browsing and editing operations:
// catalog answers from the MySQL catalog readers (the database is the
// schema), and the engine session that holds one pooled connection and runs
// prepared statements with their values bound. The deadline or the token
// stops a statement with KILL QUERY; the connection is then discarded.

#include <mysql.h>

#include <cstdlib>
#include <cstring>

#include "core/app_error.hpp"
#include "db/mysql/my_catalog.hpp"
#include "db/mysql/my_connection.hpp"
#include "db/network/pooled_session.hpp"
#include "db/pool/pool.hpp"
#include "db/provider/engine_ops.hpp"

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

class MySession : public EngineSession {
 public:
  // The token stops the statement in flight with KILL QUERY; the connection
  // is then closed.
  MySession(MyConnection& connection, const core::Deadline&, const core::CancelToken& cancel)
      : connection_(connection),
        cancel_(cancel),
        kill_(cancel.on_cancel([&connection] { connection.send_kill(); })) {}

  SessionOutcome run(std::string_view sql, const std::vector<BoundValue>& params) override {
    MYSQL* mysql = connection_.raw();
    MYSQL_STMT* stmt = mysql_stmt_init(mysql);
    if (stmt == nullptr) fail(mysql_error(mysql), mysql_errno(mysql));
    struct Closer {
      MYSQL_STMT* stmt;
      ~Closer() { mysql_stmt_close(stmt); }
    } closer{stmt};
    if (mysql_stmt_prepare(stmt, sql.data(), sql.size()) != 0) fail(mysql_stmt_error(stmt), mysql_stmt_errno(stmt));
    std::vector<MYSQL_BIND> binds(params.size());
    std::vector<long long> integers(params.size());
    std::vector<double> reals(params.size());
    std::vector<unsigned long> lengths(params.size());
    std::vector<my_bool> nulls(params.size());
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
          lengths[i] = value.text.size();
          bind.buffer_type = MYSQL_TYPE_STRING;
          bind.buffer = const_cast<char*>(value.text.data());
          bind.buffer_length = value.text.size();
          bind.length = &lengths[i];
          break;
      }
    }
    if (!binds.empty() && mysql_stmt_bind_param(stmt, binds.data()) != 0) {
      fail(mysql_stmt_error(stmt), mysql_stmt_errno(stmt));
    }
    if (mysql_stmt_execute(stmt) != 0) fail(mysql_stmt_error(stmt), mysql_stmt_errno(stmt));
    SessionOutcome outcome;
    if (mysql_stmt_field_count(stmt) > 0) {
      outcome.returned_rows = true;
      mysql_stmt_store_result(stmt);
      return outcome;
    }
    outcome.rows_affected = rows_matched(mysql).value_or(mysql_stmt_affected_rows(stmt));
    return outcome;
  }

  void begin() override { query("START TRANSACTION"); }
  void commit() override { query("COMMIT"); }
  void rollback() noexcept override {
    if (broken_) return;
    if (mysql_query(connection_.raw(), "ROLLBACK") != 0) broken_ = true;
  }
  bool reusable() const { return !broken_ && !connection_.broken() && !cancel_.is_cancelled(); }

 private:
  void query(const char* sql) {
    if (mysql_query(connection_.raw(), sql) != 0) fail(mysql_error(connection_.raw()), mysql_errno(connection_.raw()));
  }
  [[noreturn]] void fail(const char* message, unsigned int number) {
    if (number >= 2000) broken_ = true;  // client errors: the connection is lost
    throw core::AppError::query(message);
  }
  MyConnection& connection_;
  const core::CancelToken& cancel_;
  const core::CancelRegistration kill_;
  bool broken_ = false;
};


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
  network::with_pooled_session<MySession>(*engine.handle.pool, engine.timeout_secs, cancel, work);
}

}  // namespace quorvel::db
