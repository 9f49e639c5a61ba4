/*
 * Checks a SQL Server provider from opening to session runs and catalogue reads, with a scripted
 * fake in place of the server. The fake answers by SQL text, so a response must be registered
 * before the call that sends that text. The fixture's open() registers the version answer and then
 * connects, while the refused login bypasses it to reach the failure directly. Tests can then look
 * at the provider, at the settings the fake received, or at the error text shown to the user.
 */
#include "db/sqlserver/sqlserver_provider.hpp"

#include <gtest/gtest.h>

#include "core/app_error.hpp"
#include "db/provider/engine_ops.hpp"
#include "fakes/fake_sqlserver.hpp"
#include "db/connection/connection_target.hpp"

namespace quorvel::db {
namespace {

struct SqlServerProviderTest : ::testing::Test {
  std::shared_ptr<fakes::FakeSqlServer> server = std::make_shared<fakes::FakeSqlServer>();
  db::ConnectionTarget record{.db_type = DbType::kSqlserver, .host = "LocalHost", .port = 1433, .username = "sa",
                                 .database = "  ", .ssl_mode = SslMode::kRequire, .timeout_secs = 7};

  // The banner carries a build number after the product year, and only "2019" may end up as the
  // version.
  SqlServerProvider open() {
    server->respond("SELECT @@VERSION",
                    {.result_sets = {{.columns = {fakes::fake_column("", "nvarchar")},
                                      .rows = {{fakes::text_cell("Microsoft SQL Server 2019 (RTM-CU22) - 15.0.4322.2")}}}}});
    return open_sqlserver_with(record, "secret", server);
  }
};

TEST_F(SqlServerProviderTest, OpensWithNormalisedSettingsAndProbesTheVersion) {
  SqlServerProvider provider = open();
  EXPECT_EQ(provider.info.version, "2019");
  EXPECT_EQ(provider.info.engine_label, "SQL Server");
  EXPECT_EQ(provider.handle.database, "master");
  auto settings = server->last_settings();
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->host, "127.0.0.1");
  EXPECT_EQ(settings->encryption, sqlserver::Encryption::kOn);
  EXPECT_EQ(settings->login_timeout_secs, 7u);
}

// The third batch must be neither announced nor run once the second fails, so progress ends at 2/3
// while the total still counts it.
TEST_F(SqlServerProviderTest, InteractiveRunReportsEachBatchAndFramesAFailure) {
  SqlServerProvider provider = open();
  server->respond("UPDATE t SET a = 2", {.error = "Invalid object name 't'."});
  std::vector<std::string> progress;
  SessionRunRequest request{.timeout_secs = 5};
  request.progress = [&](std::uint32_t current, std::uint32_t total, std::string_view) {
    progress.push_back(std::to_string(current) + "/" + std::to_string(total));
  };
  try {
    execute_in_session(provider, "UPDATE t SET a = 1\nGO\nUPDATE t SET a = 2\nGO\nUPDATE t SET a = 3", request);
    FAIL() << "no failure";
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.display(),
              "Query error: Statement 2 of 3 failed (1 already applied).\n--- SQL ---\nUPDATE t SET a = 2\n"
              "--- Error ---\nInvalid object name 't'.");
  }
  EXPECT_EQ(progress, (std::vector<std::string>{"1/3", "2/3"}));
}

// Only the server's own sentence is looked for, leaving the wording around it free to change.
TEST_F(SqlServerProviderTest, RefusedLoginIsTheProbesError) {
  server->fail_open("Login failed for user 'sa'.");
  try {
    open_sqlserver_with(record, "wrong", server);
    FAIL() << "connected";
  } catch (const core::AppError& error) {
    EXPECT_NE(error.display().find("Login failed for user 'sa'."), std::string::npos) << error.display();
  }
}

// A database row with a NULL name is skipped rather than listed as empty. Asking for table "a"
// twice gives one entry, and the results keep the order of first mention, so "b" is second.
TEST_F(SqlServerProviderTest, CatalogOperationsReachTheReaders) {
  SqlServerProvider provider = open();
  server->respond("SELECT name FROM sys.databases WHERE database_id > 4 ORDER BY name",
                  {.result_sets = {{.columns = {fakes::fake_column("name", "nvarchar")},
                                    .rows = {{fakes::text_cell("sales")}, {fakes::null_cell()}, {fakes::text_cell("hr")}}}}});
  core::CancelToken cancel;
  EXPECT_EQ(engine_databases(provider, cancel), (std::vector<std::string>{"sales", "hr"}));
  EXPECT_EQ(engine_current_database(provider, cancel), "master");
  NamedStructures structures = engine_table_structures(provider, "dbo", {"a", "b", "a"}, cancel);
  ASSERT_EQ(structures.size(), 2u);
  EXPECT_EQ(structures[1].first, "b");
}

}  // namespace
}  // namespace quorvel::db
