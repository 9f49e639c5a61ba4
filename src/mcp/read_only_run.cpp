#include "mcp/read_only_run.hpp"

#include "core/app_error.hpp"
#include "core/ascii_text.hpp"
#include "db/provider/held_session.hpp"
#include "db/sql/read_only_guard.hpp"
#include "db/sql/sql_split.hpp"

namespace quorvel::mcp {
namespace {

// Collects the kept rows and counts the rest up to the result cap, where
// the statement is abandoned.
class KeptRows final : public db::RowSink {
 public:
  explicit KeptRows(std::size_t max_rows) : max_rows_(max_rows) {}
  void on_columns(const std::vector<std::string>& names) override { result.columns = names; }
  void on_row(std::vector<core::RawJson> row) override {
    if (result.rows.size() < max_rows_) {
      result.rows.push_back(std::move(row));
      return;
    }
    result.truncated = true;
    if (++skipped_ >= db::kMaxResultRows) throw EnoughRows{};
  }
  struct EnoughRows {};
  db::QueryResult result{};

 private:
  std::size_t max_rows_;
  std::size_t skipped_ = 0;
};

// Opens the transaction the statement runs in, made read-only by the
// statement that makes the transaction begun next (MySQL) or just begun
// (PostgreSQL) so; Oracle's read-only session does it itself, and SQL Server
// has none and relies on the rollback. False for SQLite, whose read-only
// connection is locked down at the engine and refuses transactions.
bool begin_read_only_transaction(db::LiveConnection& connection, db::EngineSession& session) {
  switch (db::engine_kind_of(connection.provider)) {
    case db::EngineKind::kSqlite:
      return false;
    case db::EngineKind::kMySql:
      session.run("SET TRANSACTION READ ONLY", {});
      session.begin();
      return true;
    case db::EngineKind::kPostgres:
      session.begin();
      session.run("SET TRANSACTION READ ONLY", {});
      return true;
    default:
      session.begin();
      return true;
  }
}

}  // namespace

void refuse_writes(std::string_view sql, db::EngineKind engine) {
  // USE would switch the database of a connection that later calls share.
  for (const std::string& statement : db::split_sql_statements(sql, engine)) {
    const std::vector<std::string> first = db::leading_keywords(statement, 1, engine);
    if (!first.empty() && core::ascii_upper(first.front()) == "USE") throw core::AppError::read_only("USE statements");
  }
  db::check_read_only_sql(sql, engine);
  db::check_read_only_session_sql(sql, engine);
}

bool holds_several_statements(std::string_view sql, db::EngineKind engine) {
  return db::split_sql_statements(sql, engine).size() > 1;
}

void refuse_unless_single_read(std::string_view sql, db::EngineKind engine) {
  refuse_writes(sql, engine);
  if (holds_several_statements(sql, engine)) throw core::AppError::read_only("more than one statement");
}

db::QueryResult run_read_only_statement(db::LiveConnection& connection, std::string_view sql, std::size_t max_rows,
                                        const core::CancelToken& cancel) {
  refuse_unless_single_read(sql, db::engine_kind_of(connection.provider));
  KeptRows sink(max_rows);
  db::with_held_session(connection, cancel, [&](db::EngineSession& session) {
    const bool in_transaction = begin_read_only_transaction(connection, session);
    try {
      session.stream_rows(sql, sink);
    } catch (const KeptRows::EnoughRows&) {
    } catch (...) {
      if (in_transaction) session.rollback();
      throw;
    }
    if (in_transaction) session.rollback();
  });
  sink.result.is_select = true;
  return std::move(sink.result);
}

}  // namespace quorvel::mcp
