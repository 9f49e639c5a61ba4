// connect, execute_query and cancel_query on the real PostgreSQL and MariaDB
// test servers, over the real binary's stdio transport.

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "support/db_servers.hpp"
#include "support/file_text.hpp"
#include "support/quorvel_process.hpp"
#include "support/queued_cancels.hpp"
#include "support/temp_dir.hpp"

namespace quorvel {
// Named after the file: a unity build compiles the program's test files
// together, where helpers of the same name would collide.
namespace query_commands_network_integration_test {

struct Engine {
  std::string prefix;
  db::DbType type = db::DbType::kPostgresql;
  std::string db_type;
  std::string label;
  std::string sleep;  // runs for a minute
  std::string short_sleep;  // runs for a fifth of a second
  // Statements that set passwords, each holding the text "s3cret".
  std::vector<std::string> password_sql{};
};

class NetworkQueryCommands : public ::testing::TestWithParam<Engine> {
 protected:
  std::string query_args(const std::string& id, std::string_view sql, const std::string& extra = "") {
    return R"({"connectionId":")" + id + R"(","sql":)" + core::Json(std::string(sql)).dump() + extra +
           R"(,"onEvent":"__CHANNEL__:1"})";
  }

  // Saves a connection to `server` with the connection time-out `timeout_secs`
  // and returns its id.
  std::string save_connection(const testing::TestDbServer& server, int timeout_secs) {
    const db::ConnectionTarget& record = server.record;
    return app
        .ok("save_connection",
            R"({"input":{"projectId":"p","name":"n","dbType":")" + GetParam().db_type + R"(","host":")" + record.host +
                R"(","port":)" + std::to_string(record.port) + R"(,"username":")" + record.username +
                R"(","database":")" + record.database + R"(","sslMode":"disable","pinned":false,"timeoutSecs":)" +
                std::to_string(timeout_secs) + R"(,"password":)" + core::Json(server.password).dump() + "}}")
        .at("id")
        .get<std::string>();
  }

  testing::TempDir home;
  const std::filesystem::path log = home.path() / "stderr.log";
  testing::QuorvelProcess app{home.path(), {}, log};
};

TEST_P(NetworkQueryCommands, ConnectsRunsWithTheSessionZoneAndCancels) {
  const Engine& engine = GetParam();
  const auto server = testing::test_db_server(engine.prefix, engine.type);
  if (!server) {
    if (testing::db_servers_required()) FAIL() << engine.prefix << " variables are missing";
    GTEST_SKIP();
  }
  const db::ConnectionTarget& record = server->record;
  // The password holds @ : / and travels in the save call as it is.
  const core::Json saved = app.ok(
      "save_connection",
      R"({"input":{"projectId":"p","name":"n","dbType":")" + engine.db_type + R"(","host":")" + record.host +
          R"(","port":)" + std::to_string(record.port) + R"(,"username":")" + record.username +
          R"(","database":")" + record.database + R"(","sslMode":"disable","pinned":false,"timeoutSecs":10,)" +
          R"("password":)" + core::Json(server->password).dump() + "}}");
  const std::string id = saved.at("id").get<std::string>();
  const core::Json info = app.ok("connect", R"({"id":")" + id + R"("})");
  EXPECT_EQ(info.at("engineLabel"), engine.label);

  const core::Json result =
      app.ok("execute_query", query_args(id, "SELECT 1 AS one, 'two' AS two", R"(,"sessionTimeZone":{"name":"+02:00"})"));
  EXPECT_EQ(result.at("columns"), core::parse_json(R"(["one","two"])"));
  EXPECT_EQ(result.at("rows"), core::parse_json(R"([[1,"two"]])"));

  const int run_id =
      app.send_call("execute_query", query_args(id, engine.sleep, R"(,"requestId":"long","timeoutSecs":120)"));
  ASSERT_TRUE(app.next_channel_message(1).has_value());
  app.send_call("cancel_query", R"({"requestId":"long"})");
  const testing::CallAnswer run = app.answer(run_id);
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.value, "Query error: Query cancelled");
  EXPECT_EQ(app.ok("execute_query", query_args(id, "SELECT 6")).at("rows"), core::parse_json("[[6]]"));
}

// Every cancel reaches its call, however far back in the queue: the pool's
// five sessions are held while 300 calls queue behind them in one write
// (far more than the worker threads), then calls 40 to 160 are cancelled.
TEST_P(NetworkQueryCommands, CancelsReachCallsDeepInTheQueue) {
  const Engine& engine = GetParam();
  const auto server = testing::test_db_server(engine.prefix, engine.type);
  if (!server) {
    if (testing::db_servers_required()) FAIL() << engine.prefix << " variables are missing";
    GTEST_SKIP();
  }
  const std::string id = save_connection(*server, 120);
  app.ok("connect", R"({"id":")" + id + R"("})");

  const testing::QueuedCancelBurst burst{
      .connection_id = id, .gate_sql = engine.sleep, .gates = 5, .call_sql = engine.short_sleep};
  EXPECT_EQ(testing::run_queued_cancel_burst(app, burst), testing::every_cancel_landed(burst));
  EXPECT_EQ(app.ok("execute_query", query_args(id, "SELECT 6")).at("rows"), core::parse_json("[[6]]"));
}

// A password the user sets by hand never reaches the history, the progress
// shown while it runs, or the log.
TEST_P(NetworkQueryCommands, PasswordsSetInQueriesAreKeptOutOfTheHistoryAndTheLog) {
  const Engine& engine = GetParam();
  const auto server = testing::test_db_server(engine.prefix, engine.type);
  if (!server) {
    if (testing::db_servers_required()) FAIL() << engine.prefix << " variables are missing";
    GTEST_SKIP();
  }
  const std::string id = save_connection(*server, 10);
  app.ok("connect", R"({"id":")" + id + R"("})");
  for (const std::string& sql : engine.password_sql) app.ok("execute_query", query_args(id, sql));

  const core::Json history = app.ok("get_query_history", R"({"connectionId":")" + id + R"("})");
  ASSERT_EQ(history.size(), engine.password_sql.size());
  for (const core::Json& entry : history) {
    const std::string sql = entry.at("sql").get<std::string>();
    EXPECT_EQ(sql.find("s3cret"), std::string::npos) << sql;
    if (!sql.starts_with("DROP")) {
      EXPECT_NE(sql.find("[REDACTED]"), std::string::npos) << sql;
    }
  }
  const std::vector<core::Json> progress = app.channel_messages(1);
  ASSERT_GE(progress.size(), engine.password_sql.size());
  for (const core::Json& message : progress) {
    const std::string preview = message.at("preview").get<std::string>();
    EXPECT_EQ(preview.find("s3cret"), std::string::npos) << preview;
  }
  app.ok("disconnect", R"({"id":")" + id + R"("})");
  const std::string logged = testing::read_file_text(log);
  EXPECT_NE(logged.find("[ai-query] start"), std::string::npos);
  EXPECT_EQ(logged.find("s3cret"), std::string::npos) << logged;
}

INSTANTIATE_TEST_SUITE_P(
    Engines, NetworkQueryCommands,
    ::testing::Values(Engine{"QUORVEL_TEST_PG", db::DbType::kPostgresql, "postgresql", "PostgreSQL", "SELECT pg_sleep(60)",
                             "SELECT pg_sleep(0.2)",
                             {"CREATE ROLE history_probe LOGIN PASSWORD 'pg-s3cret-1'",
                              "ALTER ROLE history_probe WITH PASSWORD 'pg-s3cret-2'", "DROP ROLE history_probe"}},
                      Engine{"QUORVEL_TEST_MY", db::DbType::kMariadb, "mariadb", "MariaDB", "SELECT SLEEP(60)", "SELECT SLEEP(0.2)",
                             {"CREATE USER 'history_probe'@'localhost' IDENTIFIED BY 'my-s3cret-1'",
                              "SET PASSWORD FOR 'history_probe'@'localhost' = PASSWORD('my-s3cret-2')",
                              "ALTER USER 'history_probe'@'localhost' IDENTIFIED BY 'my-s3cret-3'",
                              "DROP USER 'history_probe'@'localhost'"}}),
    [](const ::testing::TestParamInfo<Engine>& info) { return info.param.label; });

}  // namespace query_commands_network_integration_test
}  // namespace quorvel
