// Read-only at the engine: writes sent through run_query on shared
// PostgreSQL and MariaDB connections saved as writable are refused or have
// no effect, the fixture stays as it was and the cached connection stays
// read-only for the next call. And an SSH server whose key was never pinned.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/runtime.hpp"
#include "db/provider/db_provider.hpp"
#include "db/provider/live_connection.hpp"
#include "support/db_servers.hpp"
#include "support/mcp_test_server.hpp"
#include "support/ssh_test_support.hpp"

namespace quorvel::mcp {
namespace {

using core::Json;

class McpNetworkTools : public ::testing::Test {
 protected:
  // Runs `sql` on a writable connection of the test's own.
  void run_directly(const testing::TestDbServer& db_server, const std::string& sql) {
    db::LiveConnection live;
    live.provider = db::engine_connect(db_server.record, db_server.password, server.harness.state().app.runtime());
    db::execute_sql(live, sql, 30);
  }
  std::string share_server(const testing::TestDbServer& db_server) {
    db::ConnectionInput writable = testing::test_server_input(db_server, "Shared");
    writable.read_only = false;
    const std::string id = server.save_connection(writable, db_server.password);
    server.share({id});
    return id;
  }
  testing::McpTestServer::ToolAnswer query(std::string_view sql) {
    return server.tool("run_query", Json{{"connection", "Shared"}, {"sql", sql}});
  }
  std::string count_rows() { return query("SELECT count(*) AS n FROM " + table).json().at("rows").dump(); }

  // Every write either fails or leaves the fixture as it was.
  void expect_no_write(const std::vector<std::string>& writes, const std::string& read_only_check) {
    const std::string before = count_rows();
    for (const auto& sql : writes) {
      SCOPED_TRACE(sql);
      const auto answer = query(sql);
      EXPECT_TRUE(answer.is_error) << answer.text;
      EXPECT_EQ(count_rows(), before);
      const auto check = query(read_only_check);
      ASSERT_FALSE(check.is_error) << check.text;
      EXPECT_NE(check.text.find("\"rows\":[[1]]"), std::string::npos) << check.text;
    }
  }

  testing::McpTestServer server;
  const std::string table = "mcp_fixture_" + std::to_string(::getpid());
};

TEST_F(McpNetworkTools, PostgresWritesAreRefusedOrWithoutEffect) {
  QUORVEL_REQUIRE_POSTGRES(pg);
  run_directly(pg, "DROP TABLE IF EXISTS " + table + " CASCADE; CREATE TABLE " + table +
                       " (id integer primary key); INSERT INTO " + table + " VALUES (1), (2);" +
                       "CREATE OR REPLACE FUNCTION " + table + "_write() RETURNS integer LANGUAGE sql AS 'INSERT INTO " +
                       table + " VALUES (99) RETURNING 1'");
  share_server(pg);
  const std::string reply = query("DELETE FROM " + table).text;
  EXPECT_EQ(reply,
            "Quorvel's MCP server only runs read-only statements (SELECT, WITH, SHOW, EXPLAIN…). That statement would "
            "change data, so it was not run.");
  expect_no_write({"DELETE FROM " + table, "CREATE TABLE " + table + "_b (x int)",
                   "WITH gone AS (DELETE FROM " + table + " RETURNING id) SELECT * FROM gone",
                   "SELECT 1; DELETE FROM " + table, "SELECT " + table + "_write()",
                   "SELECT set_config('default_transaction_read_only', 'off', false)",
                   "COPY (SELECT 1) TO PROGRAM 'true'", "SET default_transaction_read_only = off", "USE other"},
                  "SELECT CASE WHEN current_setting('default_transaction_read_only') = 'on' THEN 1 ELSE 0 END AS ro");
  run_directly(pg, "DROP TABLE " + table + " CASCADE; DROP FUNCTION " + table + "_write()");
}

TEST_F(McpNetworkTools, MariadbWritesAreRefusedOrWithoutEffect) {
  QUORVEL_REQUIRE_MARIADB(my);
  run_directly(my, "DROP TABLE IF EXISTS " + table);
  run_directly(my, "CREATE TABLE " + table + " (id int primary key)");
  run_directly(my, "INSERT INTO " + table + " VALUES (1), (2)");
  share_server(my);
  expect_no_write({"DELETE FROM " + table, "CREATE TABLE " + table + "_b (x int)", "SELECT 1; DELETE FROM " + table,
                   "SELECT * FROM " + table + " INTO OUTFILE '/tmp/" + table + "'",
                   "SET SESSION TRANSACTION READ WRITE", "USE mysql"},
                  "SELECT @@session.tx_read_only AS ro");
  EXPECT_EQ(query("SELECT DATABASE() AS d").json().at("rows").at(0).at(0), my.record.database);
  run_directly(my, "DROP TABLE " + table);
}

// Past the statement time-out the driver cancels; past the abandon limit the
// call answers without waiting and the run is cancelled on the server. Either
// way the cached connection serves the next call.
TEST_F(McpNetworkTools, AQueryPastItsLimitsIsStoppedAndTheConnectionServesTheNext) {
  QUORVEL_REQUIRE_POSTGRES(pg);
  share_server(pg);
  db::LiveConnection watcher;
  watcher.provider = db::engine_connect(pg.record, pg.password, server.harness.state().app.runtime());
  const std::string marker = "mcp_limit_" + std::to_string(::getpid());
  const auto still_sleeping = [&] {
    const db::QueryResult result = db::execute_sql(
        watcher,
        "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND pid <> pg_backend_pid() AND query LIKE '%" +
            marker + "%'",
        30);
    return result.rows.at(0).at(0).text != "0";
  };
  const struct {
    const char* name;
    McpQueryLimits limits;
    const char* text;
  } cases[] = {
      {"statement time-out", {.statement_timeout = std::chrono::seconds(1), .abandon_after = std::chrono::seconds(120)},
       "The query took longer than 1 seconds and was stopped."},
      {"abandoned", {.statement_timeout = std::chrono::seconds(60), .abandon_after = std::chrono::seconds(2)},
       "The query took longer than 60 seconds and was stopped."},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    server.restart(McpEndpointLimits{.preferred_port = 0, .query = entry.limits});
    const auto stopped = query("SELECT pg_sleep(600) AS " + marker);
    EXPECT_TRUE(stopped.is_error);
    EXPECT_EQ(stopped.text, entry.text);
    // The server ends the statement once its cancel arrives; a run left
    // going would hold it for the whole sleep.
    while (still_sleeping()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto next = query("SELECT 1 AS one");
    EXPECT_FALSE(next.is_error) << next.text;
  }
}

// The connection's own time-out, shorter than the server's, stops the
// statement: the reply names that limit.
TEST_F(McpNetworkTools, AQueryStoppedByTheConnectionsTimeOutSaysSo) {
  QUORVEL_REQUIRE_POSTGRES(pg);
  db::ConnectionInput quick = testing::test_server_input(pg, "Quick");
  quick.timeout_secs = 2;
  const std::string id = server.save_connection(quick, pg.password);
  server.share({id});
  const auto stopped = server.tool("run_query", Json{{"connection", "Quick"}, {"sql", "SELECT pg_sleep(30)"}});
  EXPECT_TRUE(stopped.is_error);
  EXPECT_EQ(stopped.text, "The query took longer than the connection's time-out of 2 seconds and was stopped.");
}

// A statement that swallows every cancel, run by as many calls as the pool
// of one connection lends sessions: each call stops waiting at the abandon
// limit, and the next call is answered rather than queued behind them.
TEST_F(McpNetworkTools, AnAbandonedRunLeavesNoBusySessionBehind) {
  QUORVEL_REQUIRE_POSTGRES(pg);
  const std::string stubborn = table + "_stubborn";
  run_directly(pg, "CREATE OR REPLACE FUNCTION " + stubborn +
                       "() RETURNS integer LANGUAGE plpgsql AS $$ BEGIN LOOP BEGIN PERFORM pg_sleep(600); RETURN 1; "
                       "EXCEPTION WHEN query_canceled THEN NULL; END; END LOOP; END $$");
  share_server(pg);
  server.restart(McpEndpointLimits{
      .preferred_port = 0,
      .query = {.statement_timeout = std::chrono::seconds(1), .abandon_after = std::chrono::seconds(2)}});
  // As many as the pool of one connection lends.
  std::vector<std::thread> callers;
  std::vector<std::string> texts(5);
  for (auto& text : texts) {
    callers.emplace_back([&] { text = query("SELECT " + stubborn + "() AS abandoned").text; });
  }
  for (auto& caller : callers) caller.join();
  for (const auto& text : texts) EXPECT_EQ(text, "The query took longer than 1 seconds and was stopped.");
  const auto next = query("SELECT 1 AS one");
  EXPECT_EQ(next.text, R"({"columns":["one"],"rows":[[1]],"rowCount":1})");
  run_directly(pg, "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE query LIKE '%" + stubborn +
                       "() AS abandoned%' AND pid <> pg_backend_pid()");
  run_directly(pg, "DROP FUNCTION " + stubborn + "()");
}

TEST_F(McpNetworkTools, AnUnpinnedSshServerIsNotTrusted) {
  QUORVEL_REQUIRE_POSTGRES(pg);
  QUORVEL_REQUIRE_SSH_SERVER(ssh);
  const std::string id = server.save_connection(db::ConnectionInput{
      .name = "Tunneled",
      .db_type = db::DbType::kPostgresql,
      .host = pg.record.host,
      .port = pg.record.port,
      .username = pg.record.username,
      .database = pg.record.database,
      .ssh = db::SshInput{.enabled = true, .host = ssh.host, .port = ssh.port, .username = ssh.user}},
      pg.password);
  server.harness.state().vault->set("ssh-password:" + id, ssh.password);
  server.share({id});
  const auto answer = server.tool("list_schemas", Json{{"connection", "Tunneled"}});
  EXPECT_TRUE(answer.is_error);
  EXPECT_EQ(answer.text, "SSH tunnel: The SSH server " + ssh.host +
                             " is not trusted yet. Connect to this connection once in Quorvel and accept its key.");
}

}  // namespace
}  // namespace quorvel::mcp
