/*
 * Runs the same tests against PostgreSQL and MariaDB through the provider layer, so both engines
 * must give the same progress reports, results and error texts. The test parameter is an index
 * into a shared engine list, which supplies the server settings, the expected label and a slow
 * statement. One test follows a run from connecting to a failing statement and a later query; the
 * other cancels a run from a second thread.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/app_error.hpp"
#include "core/runtime.hpp"
#include "db/provider/db_provider.hpp"
#include "db/provider/live_connection.hpp"
#include "support/db_servers.hpp"

namespace quorvel::db {
// Named after the file: a unity build compiles the program's test files
// together, where helpers of the same name would collide.
namespace db_provider_integration_test {

using quorvel::testing::TestDbServer;

struct Engine {
  std::string prefix;
  DbType type = DbType::kPostgresql;
  std::string label;
  std::string sleep;  // a statement that runs for a minute
};

// Built on the first call and then shared. The order matters: the suite at the end passes the
// indexes 0 and 1 and names them PostgreSQL and MariaDB.
const std::vector<Engine>& engines() {
  static const std::vector<Engine> list = {
      {"QUORVEL_TEST_PG", DbType::kPostgresql, "PostgreSQL", "SELECT pg_sleep(60)"},
      {"QUORVEL_TEST_MY", DbType::kMariadb, "MariaDB", "SELECT SLEEP(60)"}};
  return list;
}

std::optional<TestDbServer> server_of(const Engine& engine) {
  return quorvel::testing::test_db_server(engine.prefix, engine.type);
}

// Gives the displayed text of an AppError, or "no error" when the action returns. Other exception
// types pass through, which on the runner thread below would end the process.
std::string error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const core::AppError& error) {
    return error.display();
  }
  return "no error";
}

class NetworkProvider : public ::testing::TestWithParam<std::size_t> {
 protected:
  // A member of the fixture, so it outlives the connection each test body creates.
  core::Runtime runtime;
};

TEST_P(NetworkProvider, ConnectsAndRunsTheUsersSqlThroughTheVariant) {
  const Engine& engine = engines()[GetParam()];
  const auto server = server_of(engine);
  // Missing settings skip the test, unless the environment demands the servers; then FAIL returns
  // with an error.
  if (!server) {
    if (quorvel::testing::db_servers_required()) FAIL() << engine.prefix << " variables are missing";
    GTEST_SKIP();
  }
  LiveConnection connection{.provider = engine_connect(server->record, server->password, runtime)};
  EXPECT_EQ(provider_engine_info(connection.provider).engine_label, engine.label);
  EXPECT_NO_THROW(check_alive(connection.provider));
  std::vector<std::string> progress;
  const SessionRunResult run = execute_sql_in_session(
      connection, "SELECT 1 AS one; SELECT 2 AS two, 'x' AS three",
      SessionRunRequest{.timeout_secs = 10,
                        .progress = [&](std::uint32_t current, std::uint32_t total, std::string_view statement) {
                          progress.push_back(std::to_string(current) + "/" + std::to_string(total) + " " +
                                             std::string(statement));
                        },
                        .time_zone = SessionTimeZone{.name = "+03:00"}});
  // Progress counts from 1 and carries each statement without its semicolon. The result kept is
  // that of the last statement.
  EXPECT_EQ(progress, (std::vector<std::string>{"1/2 SELECT 1 AS one", "2/2 SELECT 2 AS two, 'x' AS three"}));
  EXPECT_EQ(run.result.columns, (std::vector<std::string>{"two", "three"}));
  EXPECT_EQ(run.session_time_zone, "+03:00");
  EXPECT_TRUE(run.result.is_select);
  const std::string failed = error_of([&] {
    execute_sql_in_session(connection, "SELECT 1; SELECT * FROM no_such_table_here", SessionRunRequest{.timeout_secs = 10});
  });
  // Only the start is compared, because the text after the error heading is the engine's own.
  EXPECT_TRUE(failed.starts_with("Query error: Statement 2 of 2 failed (1 already applied).\n--- SQL ---\n"
                                 "SELECT * FROM no_such_table_here\n--- Error ---\n"))
      << failed;
  // The failed run must leave the connection usable.
  const QueryResult counted = query_sql(connection, "SELECT 1", 5);
  EXPECT_EQ(counted.rows.size(), 1u);
}

TEST_P(NetworkProvider, CancelStopsTheRun) {
  const Engine& engine = engines()[GetParam()];
  const auto server = server_of(engine);
  if (!server) {
    if (quorvel::testing::db_servers_required()) FAIL() << engine.prefix << " variables are missing";
    GTEST_SKIP();
  }
  LiveConnection connection{.provider = engine_connect(server->record, server->password, runtime)};
  // Longer than the one-minute sleep, so the time limit cannot be what ends the run.
  SessionRunRequest request{.timeout_secs = 120};
  std::atomic<bool> started{false};
  // Set from the progress callback and polled below, hence atomic. Waiting for it means the cancel
  // arrives once the run is under way, not before it began.
  request.progress = [&](std::uint32_t, std::uint32_t, std::string_view) { started = true; };
  std::string error;
  std::thread runner([&] { error = error_of([&] { execute_sql_in_session(connection, engine.sleep, request); }); });
  while (!started) std::this_thread::yield();
  request.cancel.cancel();
  runner.join();
  // `error` is written by the runner thread, so it is read only after the join.
  EXPECT_EQ(error, "Query error: Query cancelled");
}

INSTANTIATE_TEST_SUITE_P(Engines, NetworkProvider, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return info.param == 0 ? std::string("PostgreSQL") : std::string("MariaDB");
                         });

}  // namespace db_provider_integration_test
}  // namespace quorvel::db
