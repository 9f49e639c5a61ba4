#include <gtest/gtest.h>

#include <thread>

#include "core/app_error.hpp"
#include "core/cancel.hpp"
#include "db/pool/pool.hpp"
#include "db/postgres/pg_executor.hpp"
#include "support/db_servers.hpp"

namespace quorvel::db::postgres {
namespace {

using quorvel::testing::TestDbServer;

std::string first_cell(const QueryResult& result) {
  if (result.rows.empty() || result.rows.front().empty()) return "<no rows>";
  return result.rows.front().front().text;
}

pool::RunOutcome run(const PgHandle& handle, std::vector<std::string> statements, pool::RunRequest request = {}) {
  if (request.timeout_secs == 1) request.timeout_secs = 20;
  return pg_run_statements(handle, statements, request);
}

std::string query_error(const std::function<void()>& action) {
  try {
    action();
  } catch (const pool::StatementFailure& failure) {
    return "statement " + std::to_string(failure.index) + ": " + failure.error.text();
  } catch (const core::AppError& error) {
    return error.display();
  }
  return "no error";
}

// Active statements of other sessions whose text starts with `prefix`.
long active_statements(const PgHandle& observer, const std::string& prefix) {
  const auto row = pg_fetch_optional(
      observer, "SELECT count(*)::text FROM pg_stat_activity WHERE state = 'active' AND query LIKE $1 || '%' "
                "AND pid <> pg_backend_pid()",
      {prefix});
  return row && row->front() ? std::stol(*row->front()) : -1;
}

// Asks again until no such statement is active, for up to five seconds
// (the server ends a cancelled backend asynchronously).
long active_after_settling(const PgHandle& observer, const std::string& prefix) {
  long count = active_statements(observer, prefix);
  for (int i = 0; i < 100 && count != 0; ++i) {
    pg_fetch_all(observer, "SELECT pg_sleep(0.05)", {});
    count = active_statements(observer, prefix);
  }
  return count;
}

TEST(PostgresEngine, PasswordWithUrlCharactersConnectsAndProbesTheVersion) {
  QUORVEL_REQUIRE_POSTGRES(server);
  ASSERT_NE(server.password.find_first_of("@:/"), std::string::npos);
  const PgOpened opened = pg_engine_connect(server.record, server.password);
  EXPECT_EQ(opened.info.engine, DbType::kPostgresql);
  EXPECT_EQ(opened.info.engine_label, "PostgreSQL");
  EXPECT_EQ(opened.info.major_version, 15u);
  EXPECT_EQ(first_cell(run(opened.handle, {"SELECT current_user"}).result), "\"quorvel_test\"");
  EXPECT_NO_THROW(pg_check_alive(opened.handle));
}

TEST(PostgresEngine, NamesThatLookLikeConnectionTextsStayNames) {
  QUORVEL_REQUIRE_POSTGRES(server);
  // A database "name" holding keywords must not be read as a connection
  // string, and a wrong password must not reach the error text.
  db::ConnectionTarget record = server.record;
  record.database = "dbname=postgres host=127.0.0.2";
  const std::string error = query_error([&] { pg_engine_connect(record, server.password); });
  EXPECT_NE(error.find("dbname=postgres host=127.0.0.2"), std::string::npos) << error;
  EXPECT_NE(error.find("does not exist"), std::string::npos) << error;
  const std::string refused = query_error([&] { pg_engine_connect(server.record, "wrong@:/password"); });
  EXPECT_TRUE(refused.starts_with("Connection error: ")) << refused;
  EXPECT_NE(refused.find("password authentication failed"), std::string::npos) << refused;
  EXPECT_EQ(refused.find("wrong@:/password"), std::string::npos);
}

TEST(PostgresEngine, SearchPathComesFromTheSchemaSetting) {
  QUORVEL_REQUIRE_POSTGRES(server);
  db::ConnectionTarget record = server.record;
  record.schema = "  reporting, public ";
  const PgOpened opened = pg_engine_connect(record, server.password);
  EXPECT_EQ(first_cell(run(opened.handle, {"SHOW search_path"}).result), "\"reporting, public\"");
}

TEST(PostgresEngine, ReadOnlyConnectionIsRefusedAtTheServer) {
  QUORVEL_REQUIRE_POSTGRES(server);
  db::ConnectionTarget record = server.record;
  record.read_only = true;
  const PgOpened opened = pg_engine_connect(record, server.password);
  EXPECT_EQ(first_cell(run(opened.handle, {"SHOW default_transaction_read_only"}).result), "\"on\"");
  const std::string error =
      query_error([&] { run(opened.handle, {"SELECT 1", "CREATE TABLE ro_refused (id int)"}); });
  EXPECT_EQ(error, "statement 1: cannot execute CREATE TABLE in a read-only transaction");
}

TEST(PostgresEngine, SessionZoneAppliesForTheRunAndIsPutBack) {
  QUORVEL_REQUIRE_POSTGRES(server);
  const PgOpened opened = pg_engine_connect(server.record, server.password);
  const std::string before = first_cell(run(opened.handle, {"SHOW TIME ZONE"}).result);
  const pool::RunOutcome zoned =
      run(opened.handle, {"SHOW TIME ZONE"}, pool::RunRequest{.time_zone = SessionTimeZone{.name = "Asia/Tokyo"}});
  EXPECT_EQ(first_cell(zoned.result), "\"Asia/Tokyo\"");
  EXPECT_EQ(zoned.applied_zone, "Asia/Tokyo");
  EXPECT_EQ(first_cell(run(opened.handle, {"SHOW TIME ZONE"}).result), before);
  EXPECT_FALSE(opened.handle.zone->dirty.load());
  // A zone the server does not know, or a text that could break out of the
  // quotes, changes nothing and reports no zone.
  for (const std::string name : {"Mars/Olympus", "UTC'; DROP TABLE x; --"}) {
    SCOPED_TRACE(name);
    const pool::RunOutcome refused =
        run(opened.handle, {"SHOW TIME ZONE"}, pool::RunRequest{.time_zone = SessionTimeZone{.name = name}});
    EXPECT_EQ(first_cell(refused.result), before);
    EXPECT_FALSE(refused.applied_zone.has_value());
  }
}

TEST(PostgresEngine, CancelStopsTheStatementOnTheServerAndTheNextHandOutHasTheDefaultZone) {
  QUORVEL_REQUIRE_POSTGRES(server);
  const PgOpened opened = pg_engine_connect(server.record, server.password);
  const PgOpened observer = pg_engine_connect(server.record, server.password);
  const std::string before = first_cell(run(opened.handle, {"SHOW TIME ZONE"}).result);
  core::CancelToken cancel;
  std::string error;
  std::thread runner([&] {
    error = query_error([&] {
      run(opened.handle, {"SELECT pg_sleep(60) /* cancel-me */"},
          pool::RunRequest{.timeout_secs = 120, .time_zone = SessionTimeZone{.name = "Asia/Tokyo"}, .cancel = &cancel});
    });
  });
  while (active_statements(observer.handle, "SELECT pg_sleep(60) /* cancel-me */") != 1) std::this_thread::yield();
  cancel.cancel();
  runner.join();
  EXPECT_EQ(error, "Query error: Query cancelled");
  EXPECT_EQ(active_after_settling(observer.handle, "SELECT pg_sleep(60) /* cancel-me */"), 0);
  EXPECT_TRUE(opened.handle.zone->dirty.load());
  EXPECT_EQ(first_cell(run(opened.handle, {"SHOW TIME ZONE"}).result), before);
}

TEST(PostgresEngine, DeadlineStopsTheStatementOnTheServer) {
  QUORVEL_REQUIRE_POSTGRES(server);
  const PgOpened opened = pg_engine_connect(server.record, server.password);
  const std::string error =
      query_error([&] { pg_run_statements(opened.handle, {"SELECT pg_sleep(60) /* deadline */"}, {.timeout_secs = 1}); });
  EXPECT_EQ(error, "Query error: Query timeout");
  EXPECT_EQ(active_after_settling(opened.handle, "SELECT pg_sleep(60) /* deadline */"), 0);
}

TEST(PostgresEngine, ServersOwnStatementTimeoutIsPutBackAfterARun) {
  QUORVEL_REQUIRE_POSTGRES(server);
  const PgOpened admin = pg_engine_connect(server.record, server.password);
  run(admin.handle, {"DROP ROLE IF EXISTS quorvel_timeout_role",
                     "CREATE ROLE quorvel_timeout_role LOGIN PASSWORD 'p@ss:/word'",
                     "ALTER ROLE quorvel_timeout_role SET statement_timeout = '77s'"});
  db::ConnectionTarget record = server.record;
  record.username = "quorvel_timeout_role";
  const PgOpened opened = pg_engine_connect(record, "p@ss:/word");
  EXPECT_EQ(first_cell(run(opened.handle, {"SHOW statement_timeout"}, {.timeout_secs = 5}).result), "\"5s\"");
  // The catalog fetch sets nothing itself: it sees what the run left behind.
  const auto left = pg_fetch_optional(opened.handle, "SHOW statement_timeout", {});
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(left->front(), "77s");
}

TEST(PostgresEngine, RowCapKeepsTenThousandRowsAndStopsReading) {
  QUORVEL_REQUIRE_POSTGRES(server);
  const PgOpened opened = pg_engine_connect(server.record, server.password);
  const QueryResult exact = run(opened.handle, {"SELECT g FROM generate_series(1, 10000) g"}).result;
  EXPECT_EQ(exact.rows.size(), 10000u);
  EXPECT_FALSE(exact.truncated);
  const QueryResult over = run(opened.handle, {"SELECT g FROM generate_series(1, 10001) g"}).result;
  EXPECT_EQ(over.rows.size(), 10000u);
  EXPECT_TRUE(over.truncated);
  EXPECT_EQ(over.rows.back().front().text, "10000");
  // Two hundred million streamed rows cannot be read within the run's 30
  // seconds: the run ends in time only because the statement stops at the cap.
  const QueryResult huge =
      run(opened.handle,
          {"SELECT a.g * 20000 + b.g, 'row' FROM generate_series(1, 10000) a(g), generate_series(1, 20000) b(g)"},
          {.timeout_secs = 30})
          .result;
  EXPECT_EQ(huge.rows.size(), 10000u);
  EXPECT_TRUE(huge.truncated);
  // The connection goes on working in the same session after the stop.
  EXPECT_EQ(first_cell(run(opened.handle, {"SELECT 41 + 1"}).result), "42");
}

TEST(PostgresEngine, RunKeepsTheLastRowSetOrSumsCountsAndNumbersTheFailure) {
  QUORVEL_REQUIRE_POSTGRES(server);
  const PgOpened opened = pg_engine_connect(server.record, server.password);
  run(opened.handle, {"DROP TABLE IF EXISTS run_counts", "CREATE TABLE run_counts (id int)"});
  const QueryResult counts =
      run(opened.handle, {"INSERT INTO run_counts SELECT generate_series(1, 3)", "DELETE FROM run_counts WHERE id < 3"})
          .result;
  EXPECT_FALSE(counts.is_select);
  EXPECT_EQ(counts.rows_affected, 5u);
  const QueryResult rows = run(opened.handle, {"SELECT 1 AS a", "SELECT 2 AS b", "UPDATE run_counts SET id = 9"}).result;
  EXPECT_TRUE(rows.is_select);
  EXPECT_EQ(rows.columns, std::vector<std::string>{"b"});
  EXPECT_FALSE(rows.rows_affected.has_value());
  const QueryResult empty = run(opened.handle, {"SELECT id, id AS twin FROM run_counts WHERE false"}).result;
  EXPECT_TRUE(empty.is_select);
  EXPECT_EQ(empty.columns, (std::vector<std::string>{"id", "twin"}));
  EXPECT_EQ(query_error([&] { run(opened.handle, {"SELECT 1", "SELECT * FROM no_such_table", "SELECT 3"}); }),
            "statement 1: relation \"no_such_table\" does not exist");
}

TEST(PostgresEngine, PoolLendsAtMostFiveConnections) {
  QUORVEL_REQUIRE_POSTGRES(server);
  const PgOpened opened = pg_engine_connect(server.record, server.password);
  std::vector<std::thread> runners;
  for (int i = 0; i < 8; ++i) {
    runners.emplace_back([&] { run(opened.handle, {"SELECT pg_sleep(0.2)"}); });
  }
  for (std::thread& runner : runners) runner.join();
  EXPECT_LE(opened.handle.pool->open_count(), 5u);
  EXPECT_GE(opened.handle.pool->open_count(), 1u);
}

}  // namespace
}  // namespace quorvel::db::postgres
