// Read-only at the engine on SQL Server and Oracle, through their fake
// clients with the real client code above them: a write never reaches the
// server, and a read runs inside a transaction that is rolled back (opened
// read-only on Oracle), so the session the next call shares stays clean.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "db/connection/connection_target.hpp"
#include "db/oracle/oracle_provider.hpp"
#include "db/provider/live_connection.hpp"
#include "db/sqlserver/sqlserver_provider.hpp"
#include "fakes/fake_oracle.hpp"
#include "fakes/fake_sqlserver.hpp"
#include "mcp/read_only_run.hpp"
#include "mcp/tool_support.hpp"

namespace quorvel::mcp {
namespace read_only_fakes_test {

// Writes and session changes, each of which must be refused before it is
// sent, with the read-only refusal the tools turn into their fixed sentence.
const std::vector<std::string> kRefused = {
    "DELETE FROM orders",
    "UPDATE orders SET total = 0",
    "CREATE TABLE t (x int)",
    "SELECT 1; DELETE FROM orders",
    "WITH gone AS (SELECT 1 AS x) DELETE FROM orders",
    "SELECT * INTO copy_of_orders FROM orders",
    "USE other",
    "SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED",
    "EXEC sp_rename 'orders', 'gone'",
};

void expect_refused_unsent(db::LiveConnection& connection, const std::function<std::vector<std::string>()>& sent) {
  const std::size_t before = sent().size();
  for (const std::string& sql : kRefused) {
    SCOPED_TRACE(sql);
    try {
      run_read_only_statement(connection, sql, 10, core::CancelToken{});
      ADD_FAILURE() << "ran";
    } catch (const core::AppError& error) {
      EXPECT_EQ(error.kind(), core::AppErrorKind::kReadOnly) << error.display();
      EXPECT_EQ(tool_error_text(error), kReadOnlyToolText);
    }
    EXPECT_EQ(sent().size(), before);
  }
}

db::ConnectionTarget read_only_target(db::DbType type, std::uint16_t port, std::string user) {
  return db::ConnectionTarget{
      .db_type = type, .host = "h", .port = port, .username = std::move(user), .timeout_secs = 30, .read_only = true};
}

TEST(McpReadOnlySqlServer, RefusesWritesUnsentAndRollsEveryReadBack) {
  const auto server = std::make_shared<fakes::FakeSqlServer>();
  server->respond("SELECT @@VERSION", {.result_sets = {{.columns = {fakes::fake_column("", "nvarchar")},
                                                        .rows = {{fakes::text_cell("Microsoft SQL Server 2019")}}}}});
  server->respond("SELECT id FROM orders",
                  {.result_sets = {{.columns = {fakes::fake_column("id")},
                                    .rows = {{fakes::int_cell(1)}, {fakes::int_cell(2)}, {fakes::int_cell(3)}}}}});
  db::LiveConnection connection;
  connection.provider = db::open_sqlserver_with(read_only_target(db::DbType::kSqlserver, 1433, "sa"), "pw", server);
  connection.read_only = true;

  expect_refused_unsent(connection, [&] { return server->sql_sent(); });

  const std::size_t before = server->sql_sent().size();
  const db::QueryResult result = run_read_only_statement(connection, "SELECT id FROM orders", 2, core::CancelToken{});
  EXPECT_EQ(result.rows.size(), 2u);
  EXPECT_TRUE(result.truncated);
  const std::vector<std::string> sent = server->sql_sent();
  const std::vector<std::string> run(sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end());
  // The last line is the held session's own check as it is handed back.
  EXPECT_EQ(run, (std::vector<std::string>{"BEGIN TRANSACTION", "SELECT id FROM orders", "ROLLBACK TRANSACTION",
                                           "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION"}));
}

TEST(McpReadOnlyOracle, RefusesWritesUnsentAndRunsReadsInARolledBackReadOnlyTransaction) {
  const auto server = std::make_shared<fakes::FakeOracle>();
  server->respond("SELECT banner FROM v$version WHERE banner LIKE 'Oracle%'",
                  {.rows = {.columns = {"BANNER"}, .rows = {{fakes::ora_text("Oracle Database 19c Release 19.0")}}}});
  server->respond("SELECT id FROM orders",
                  {.rows = {.columns = {"ID"}, .rows = {{fakes::ora_number("1")}, {fakes::ora_number("2")}}}});
  db::LiveConnection connection;
  connection.provider = db::open_oracle_with(read_only_target(db::DbType::kOracle, 1521, "hr"), "pw", server);
  connection.read_only = true;

  const auto texts = [&] {
    std::vector<std::string> all;
    for (const auto& call : server->calls()) all.push_back(call.kind + " " + call.sql);
    return all;
  };
  expect_refused_unsent(connection, texts);

  const std::size_t before = texts().size();
  const db::QueryResult result = run_read_only_statement(connection, "SELECT id FROM orders", 10, core::CancelToken{});
  EXPECT_EQ(result.rows.size(), 2u);
  EXPECT_FALSE(result.truncated);
  const std::vector<std::string> all = texts();
  const std::vector<std::string> run(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  EXPECT_EQ(run, (std::vector<std::string>{"execute SET TRANSACTION READ ONLY", "query SELECT id FROM orders",
                                           "rollback "}));
}

}  // namespace read_only_fakes_test
}  // namespace quorvel::mcp
