/*
 * Loads a script file, splits it by the connected engine's rules, keeps the INSERTs aimed at the
 * requested table and runs them in file order. unqualified_schema_of supplies the schema for
 * targets that name none, keep_insert_statements sorts the statements and records those left out,
 * and nothing from the file runs before that is done. One result object passes through both
 * stages, so messages about left-out statements stand before that of a failed run.
 */
#include "transfer/sql_insert_import.hpp"

#include <fmt/format.h>

#include "core/app_error.hpp"
#include "db/provider/catalog_ops.hpp"
#include "db/provider/db_provider.hpp"
#include "db/provider/live_connection.hpp"
#include "db/sql/read_only_guard.hpp"
#include "db/sql/sql_split.hpp"
#include "db/sql/engine_reading.hpp"
#include "db/sql/statement_frame.hpp"
#include "db/values/cell_text.hpp"
#include "sql_script/script_connection.hpp"
#include "sql_script/script_file.hpp"
#include "sql_script/script_run.hpp"
#include "sql_lex/statement_head.hpp"
#include "transfer/insert_target.hpp"

namespace quorvel::transfer {
namespace {

constexpr std::size_t kPreviewChars = 120;

// Where a table named without a schema lands on the connection: the
// session's database on MySQL and MariaDB, "main" on SQLite, "dbo" on SQL
// Server, the session's current schema (the connected user's) on Oracle,
// "public" on PostgreSQL.
std::string unqualified_schema_of(db::LiveConnection& connection, std::uint32_t timeout_secs) {
  switch (db::engine_kind_of(connection.provider)) {
    case db::EngineKind::kMySql:
      // Without a current database the schema is empty, and an unqualified target then matches
      // only a table whose own schema is empty.
      return db::read_current_database(connection.provider).value_or("");
    case db::EngineKind::kSqlite:
      return "main";
    case db::EngineKind::kSqlServer:
      return "dbo";
    case db::EngineKind::kOracle: {
      const db::QueryResult result =
          db::query_sql(connection, "SELECT SYS_CONTEXT('USERENV', 'CURRENT_SCHEMA') FROM DUAL", timeout_secs);
      if (result.rows.empty() || result.rows.front().empty()) return "";
      return db::query_cell_to_text(result.rows.front().front());
    }
    case db::EngineKind::kPostgres:
      break;
  }
  return "public";
}

}  // namespace

std::vector<std::string> keep_insert_statements(const std::vector<std::string>& statements, const db::TableRef& table,
                                                std::string_view unqualified_schema, bool skip_non_matching,
                                                ImportSqlInsertsResult& result,
                                                std::optional<db::EngineKind> engine) {
  std::vector<std::string> kept;
  for (const std::string& statement : statements) {
    // Doubles as the verdict: empty means keep the statement, otherwise it holds the message
    // template for the reason.
    std::string_view left_out;
    if (sql_lex::statement_first_word(statement, db::engine_reading(engine)) != "INSERT") {
      left_out = "Non-INSERT statement skipped: {}";
    } else {
      const std::optional<InsertTarget> target = read_insert_target(statement, engine);
      // An INSERT whose target cannot be read counts as aimed elsewhere, so it is left out rather
      // than run on a guess.
      if (!target || !insert_target_matches(*target, table, unqualified_schema)) {
        left_out = "INSERT targets another table: {}";
      }
    }
    if (left_out.empty()) {
      kept.push_back(statement);
    } else if (skip_non_matching) {
      ++result.skipped;
    } else {
      // The template is picked at run time, so fmt::runtime is needed in place of a format string
      // checked at compile time.
      result.errors.push_back(
          fmt::format(fmt::runtime(left_out), db::statement_preview_text(statement, kPreviewChars)));
    }
  }
  return kept;
}

ImportSqlInsertsResult import_sql_insert_file(core::Runtime& runtime, db::LiveConnection& connection,
                                              const ImportSqlInsertsRequest& request, std::uint32_t timeout_secs) {
  const db::EngineKind engine = db::engine_kind_of(connection.provider);
  const std::string text = sql_script::read_script_file(request.file_path, engine);
  const std::vector<std::string> statements = db::split_sql_statements(text, engine);
  ImportSqlInsertsResult result;
  // Leaves before unqualified_schema_of, which may have to query the server.
  if (statements.empty()) return result;
  std::vector<std::string> kept =
      keep_insert_statements(statements, request.table, unqualified_schema_of(connection, timeout_secs),
                             request.skip_non_matching, result, engine);
  if (kept.empty()) return result;
  // The whole kept list is checked before the first statement runs, so a refusal of the last one
  // still leaves the table untouched.
  if (connection.read_only) {
    for (const std::string& statement : kept) db::check_read_only_sql(statement, engine);
  }
  const sql_script::ScriptSummary summary = sql_script::run_statements_on_connection(
      runtime, connection, std::move(kept), timeout_secs, {.wrap_in_transaction = false, .stop_on_error = true}, {});
  // No transaction wraps the run, so statements before a failure are not rolled back here, and the
  // count can stand beside an error.
  result.imported = summary.executed;
  if (summary.error) result.errors.push_back(*summary.error);
  return result;
}

}  // namespace quorvel::transfer
