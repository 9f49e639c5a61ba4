// connect, execute_query and cancel_query on the real PostgreSQL and MariaDB
// test servers, over the real binary's stdio transport.

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "support/db_servers.hpp"
#include "support/quorvel_process.hpp"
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
};

class NetworkQueryCommands : public ::testing::TestWithParam<Engine> {
 protected:
  std::string query_args(const std::string& id, std::string_view sql, const std::string& extra = "") {
    return R"({"connectionId":")" + id + R"(","sql":)" + core::Json(std::string(sql)).dump() + extra +
           R"(,"onEvent":"__CHANNEL__:1"})";
  }

  testing::TempDir home;
  testing::QuorvelProcess app{home.path()};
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

INSTANTIATE_TEST_SUITE_P(
    Engines, NetworkQueryCommands,
    ::testing::Values(Engine{"QUORVEL_TEST_PG", db::DbType::kPostgresql, "postgresql", "PostgreSQL", "SELECT pg_sleep(60)"},
                      Engine{"QUORVEL_TEST_MY", db::DbType::kMariadb, "mariadb", "MariaDB", "SELECT SLEEP(60)"}),
    [](const ::testing::TestParamInfo<Engine>& info) { return info.param.label; });

}  // namespace query_commands_network_integration_test
}  // namespace quorvel
