// What the PostgreSQL and MySQL executors share, run against both real
// servers: connecting, read-only sessions, the run's time zone, cancel and
// deadline, the row cap (of a run and of the engine session that carries
// scripts), what a run hands back, and the pool's size. Each
// engine's own behaviour stays in tests/db/postgres and tests/db/mysql.

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/app_error.hpp"
#include "core/cancel.hpp"
#include "db/mysql/my_connection.hpp"
#include "db/mysql/my_executor.hpp"
#include "db/mysql/mysql_provider.hpp"
#include "db/network/session_run.hpp"
#include "db/pool/pool.hpp"
#include "db/postgres/pg_executor.hpp"
#include "db/postgres/postgres_provider.hpp"
#include "db/provider/engine_ops.hpp"
#include "support/db_servers.hpp"
#include "support/run_outcome_text.hpp"

namespace quorvel::db {
// Named after the file: a unity build compiles the program's test files
// together, where helpers of the same name would collide.
namespace session_run_integration_test {

using testing::first_cell;
using testing::query_error;

using testing::TestDbServer;

// One engine's connection behind the few calls the tests need.
struct OpenedEngine {
  EngineInfo info{};
  std::function<network::RunOutcome(const std::vector<std::string>&, const network::RunRequest&)> run_statements{};
  // Statements of other sessions still running whose text starts with the prefix.
  std::function<long(const std::string&)> running_statements{};
  std::function<void()> check_alive{};
  std::function<std::size_t()> open_count{};
  std::shared_ptr<network::SessionZoneState> zone{};
  // Runs `work` in the engine session (as scripts run) with a 30-second deadline.
  std::function<void(const core::CancelToken&, const EngineSessionWork&)> with_session{};
};

OpenedEngine open_postgres(const ConnectionTarget& record, const std::string& password) {
  const postgres::PgOpened opened = postgres::pg_engine_connect(record, password);
  const postgres::PgHandle handle = opened.handle;
  return OpenedEngine{
      .info = opened.info,
      .run_statements = [handle](const std::vector<std::string>& statements,
                                 const network::RunRequest& request) {
        return postgres::pg_run_statements(handle, statements, request);
      },
      .running_statements =
          [handle](const std::string& prefix) {
            // A plain read runs as the fetch of a cursor that names the
            // statement after it.
            const auto row = postgres::pg_fetch_optional(
                handle,
                "SELECT count(*)::text FROM pg_stat_activity WHERE state = 'active' "
                "AND (query LIKE $1 || '%' OR query LIKE 'FETCH % -- ' || $1 || '%') AND pid <> pg_backend_pid()",
                {prefix});
            return row && row->front() ? std::stol(*row->front()) : -1L;
          },
      .check_alive = [handle] { postgres::pg_check_alive(handle); },
      .open_count = [handle] { return handle.pool->open_count(); },
      .zone = handle.zone,
      .with_session =
          [handle](const core::CancelToken& cancel, const EngineSessionWork& work) {
            PostgresProvider provider{.handle = handle, .timeout_secs = 120};
            with_engine_session(provider, cancel, work);
          }};
}

OpenedEngine open_mysql(const ConnectionTarget& record, const std::string& password) {
  const mysql::MyOpened opened = mysql::my_engine_connect(record, password);
  const mysql::MyHandle handle = opened.handle;
  return OpenedEngine{
      .info = opened.info,
      .run_statements = [handle](const std::vector<std::string>& statements,
                                 const network::RunRequest& request) {
        return mysql::my_run_statements(handle, statements, request);
      },
      .running_statements =
          [handle](const std::string& prefix) {
            const mysql::MyRows rows = mysql::my_fetch_all(
                handle,
                "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE COMMAND = 'Query' "
                "AND INFO LIKE CONCAT(?, '%') AND ID <> CONNECTION_ID()",
                {prefix});
            return rows.rows.empty() || !rows.rows.front().front() ? -1L : std::stol(*rows.rows.front().front());
          },
      .check_alive = [handle] { mysql::my_check_alive(handle); },
      .open_count = [handle] { return handle.pool->open_count(); },
      .zone = handle.zone,
      .with_session =
          [handle](const core::CancelToken& cancel, const EngineSessionWork& work) {
            MySqlProvider provider{.handle = handle, .timeout_secs = 120};
            with_engine_session(provider, cancel, work);
          }};
}

// The per-engine texts of the shared behaviour.
struct Engine {
  std::string name{};
  std::string env_prefix{};
  DbType server_type = DbType::kPostgresql;
  std::function<OpenedEngine(const ConnectionTarget&, const std::string&)> open{};
  // Connecting: the type the record asks for, the engine the server turns
  // out to be, a query naming the user or database and its answer, and what
  // a wrong password's error starts with and holds.
  DbType asked_type = DbType::kPostgresql;
  DbType engine = DbType::kPostgresql;
  std::string engine_label{};
  std::string whoami_sql{};
  std::string refused_start{};
  std::string refused_holds{};
  // A read-only session: setup run on a writable session, the write that is
  // refused, and the refusal.
  std::vector<std::string> read_only_setup{};
  std::string read_only_write{};
  std::string read_only_error{};
  // The session zone: the query, the zone asked for with the value seen
  // and the name reported, and zones that must change nothing.
  std::string zone_sql{};
  SessionTimeZone zone{};
  std::string zone_seen{};
  std::vector<SessionTimeZone> refused_zones{};
  SessionTimeZone cancel_zone{};
  // Statements that sleep: a minute (followed by a marker comment), a fifth
  // of a second, and the short pause between two looks at the server.
  std::string sleep_minute{};
  std::string sleep_moment{};
  std::string sleep_pause{};
  // The row cap: exactly 10000 rows, 10001 rows, and two hundred million.
  std::string rows_10000{};
  std::string rows_10001{};
  std::string rows_huge{};
  // A run's result: a table, two writes whose counts add up to five, a run
  // whose last row set has the column "b" with its first cell, and a run
  // failing at its second statement.
  std::string create_counts{};
  std::vector<std::string> counted_writes{};
  std::vector<std::string> last_row_set{};
  std::string last_row_set_cell{};
  std::string empty_row_set{};
  std::string missing_table_error{};
};

class NetworkEngine : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    server_ = testing::test_db_server(GetParam().env_prefix, GetParam().server_type);
    if (!server_) {
      if (testing::db_servers_required()) FAIL() << "the " << GetParam().env_prefix << " variables are missing";
      GTEST_SKIP() << "no test server (run scripts/servers/*.sh start)";
    }
  }

  OpenedEngine open(const ConnectionTarget& record) const { return GetParam().open(record, server_->password); }
  OpenedEngine open() const { return open(server_->record); }

  // A run with a short time-out unless the test asks for one.
  static network::RunOutcome run(const OpenedEngine& engine, const std::vector<std::string>& statements,
                              network::RunRequest request = {}) {
    if (request.timeout_secs == 1) request.timeout_secs = 20;
    return engine.run_statements(statements, request);
  }

  // Asks again until no such statement runs, for up to five seconds (the
  // server ends a cancelled statement asynchronously and says nothing when
  // it is done, so the observer's own short server-side pause paces the asking).
  static long running_after_settling(const OpenedEngine& observer, const std::string& prefix) {
    long count = observer.running_statements(prefix);
    for (int i = 0; i < 100 && count != 0; ++i) {
      run(observer, {GetParam().sleep_pause});
      count = observer.running_statements(prefix);
    }
    return count;
  }

  std::optional<TestDbServer> server_{};
};

TEST_P(NetworkEngine, PasswordWithUrlCharactersConnectsAndProbesTheVersion) {
  const Engine& engine = GetParam();
  ASSERT_NE(server_->password.find_first_of("@:/"), std::string::npos);
  ConnectionTarget record = server_->record;
  record.db_type = engine.asked_type;  // the version text decides, not the setting
  const OpenedEngine opened = open(record);
  EXPECT_EQ(opened.info.engine, engine.engine);
  EXPECT_EQ(opened.info.engine_label, engine.engine_label);
  EXPECT_GT(opened.info.major_version, 0u);
  EXPECT_TRUE(opened.info.version.starts_with(std::to_string(opened.info.major_version) + ".")) << opened.info.version;
  EXPECT_EQ(first_cell(run(opened, {engine.whoami_sql}).result), "\"quorvel_test\"");
  EXPECT_NO_THROW(opened.check_alive());
  const std::string refused = query_error([&] { engine.open(server_->record, "wrong@:/password"); });
  EXPECT_TRUE(refused.starts_with(engine.refused_start)) << refused;
  EXPECT_NE(refused.find(engine.refused_holds), std::string::npos) << refused;
  EXPECT_EQ(refused.find("wrong@:/password"), std::string::npos);
}

TEST_P(NetworkEngine, ReadOnlyConnectionIsRefusedAtTheServer) {
  const Engine& engine = GetParam();
  if (!engine.read_only_setup.empty()) run(open(), engine.read_only_setup);
  ConnectionTarget record = server_->record;
  record.read_only = true;
  const OpenedEngine opened = open(record);
  EXPECT_EQ(query_error([&] { run(opened, {"SELECT 1", engine.read_only_write}); }), engine.read_only_error);
}

TEST_P(NetworkEngine, SessionZoneAppliesForTheRunAndIsPutBack) {
  const Engine& engine = GetParam();
  const OpenedEngine opened = open();
  const std::string before = first_cell(run(opened, {engine.zone_sql}).result);
  const network::RunOutcome zoned = run(opened, {engine.zone_sql}, network::RunRequest{.time_zone = engine.zone});
  EXPECT_EQ(first_cell(zoned.result), engine.zone_seen);
  EXPECT_EQ(zoned.applied_zone, engine.zone.name);
  EXPECT_EQ(first_cell(run(opened, {engine.zone_sql}).result), before);
  EXPECT_FALSE(opened.zone->dirty.load());
  // A zone the server does not know, or a text that could break out of the
  // quotes, changes nothing and reports no zone.
  for (const SessionTimeZone& refused_zone : engine.refused_zones) {
    SCOPED_TRACE(refused_zone.name);
    const network::RunOutcome refused = run(opened, {engine.zone_sql}, network::RunRequest{.time_zone = refused_zone});
    EXPECT_EQ(first_cell(refused.result), before);
    EXPECT_FALSE(refused.applied_zone.has_value());
  }
  EXPECT_FALSE(opened.zone->dirty.load());
}

TEST_P(NetworkEngine, CancelStopsTheStatementOnTheServerAndTheNextHandOutHasTheDefaultZone) {
  const Engine& engine = GetParam();
  const OpenedEngine opened = open();
  const OpenedEngine observer = open();
  const std::string statement = engine.sleep_minute + " /* cancel-me */";
  const std::string before = first_cell(run(opened, {engine.zone_sql}).result);
  core::CancelToken cancel;
  std::string error;
  std::thread runner([&] {
    error = query_error([&] {
      run(opened, {statement}, network::RunRequest{.timeout_secs = 120, .time_zone = engine.cancel_zone, .cancel = &cancel});
    });
  });
  while (observer.running_statements(statement) != 1) std::this_thread::yield();
  cancel.cancel();
  runner.join();
  EXPECT_EQ(error, "Query error: Query cancelled");
  EXPECT_EQ(running_after_settling(observer, statement), 0);
  EXPECT_TRUE(opened.zone->dirty.load());
  EXPECT_EQ(first_cell(run(opened, {engine.zone_sql}).result), before);
}

TEST_P(NetworkEngine, DeadlineStopsTheStatementOnTheServer) {
  const Engine& engine = GetParam();
  const OpenedEngine opened = open();
  const OpenedEngine observer = open();
  const std::string statement = engine.sleep_minute + " /* deadline */";
  const std::string error = query_error([&] { opened.run_statements({statement}, {.timeout_secs = 1}); });
  EXPECT_EQ(error, "Query error: Query timeout");
  EXPECT_EQ(running_after_settling(observer, statement), 0);
}

TEST_P(NetworkEngine, RowCapKeepsTenThousandRowsAndStopsReading) {
  const Engine& engine = GetParam();
  const OpenedEngine opened = open();
  const QueryResult exact = run(opened, {engine.rows_10000}).result;
  EXPECT_EQ(exact.rows.size(), 10000u);
  EXPECT_FALSE(exact.truncated);
  const QueryResult over = run(opened, {engine.rows_10001}).result;
  EXPECT_EQ(over.rows.size(), 10000u);
  EXPECT_TRUE(over.truncated);
  EXPECT_EQ(over.rows.back().front().text, "10000");
  // Twenty billion streamed rows cannot be read within the run's 120 seconds:
  // the run ends in time only because the statement stops at the cap. The
  // margin is for a starved client, which drains what the server sent
  // before the stop reached it.
  const QueryResult huge = run(opened, {engine.rows_huge}, {.timeout_secs = 120}).result;
  EXPECT_EQ(huge.rows.size(), 10000u);
  EXPECT_TRUE(huge.truncated);
  // The connection goes on working in the same session after the stop.
  EXPECT_EQ(first_cell(run(opened, {"SELECT 41 + 1"}).result), "42");
}

TEST_P(NetworkEngine, EngineSessionReadsAtMostTheRowCapAndStopsReading) {
  const Engine& engine = GetParam();
  const OpenedEngine opened = open();
  const core::CancelToken cancel;
  std::vector<SessionOutcome> outcomes;
  opened.with_session(cancel, [&](EngineSession& session) {
    // The huge one ends within the session's 120 seconds only because it
    // stops at the cap, and the statement after it runs on the same
    // connection.
    for (const std::string& sql : {engine.rows_10000, engine.rows_10001, engine.rows_huge, std::string("SELECT 42")}) {
      outcomes.push_back(session.run(sql, {}));
    }
    // Inside a transaction block the rest is read and dropped instead.
    session.begin();
    outcomes.push_back(session.run(engine.rows_10001, {}));
    session.commit();
  });
  ASSERT_EQ(outcomes.size(), 5u);
  for (const SessionOutcome& outcome : outcomes) {
    EXPECT_TRUE(outcome.returned_rows);
    EXPECT_FALSE(outcome.rows_affected.has_value());
  }
  EXPECT_FALSE(outcomes[0].truncated);
  EXPECT_TRUE(outcomes[1].truncated);
  EXPECT_TRUE(outcomes[2].truncated);
  EXPECT_FALSE(outcomes[3].truncated);
  EXPECT_TRUE(outcomes[4].truncated);
  EXPECT_EQ(opened.open_count(), 1u);
}

TEST_P(NetworkEngine, RunKeepsTheLastRowSetOrSumsCountsAndNumbersTheFailure) {
  const Engine& engine = GetParam();
  const OpenedEngine opened = open();
  run(opened, {"DROP TABLE IF EXISTS run_counts", engine.create_counts});
  const QueryResult counts = run(opened, engine.counted_writes).result;
  EXPECT_FALSE(counts.is_select);
  EXPECT_EQ(counts.rows_affected, 5u);
  const QueryResult rows = run(opened, engine.last_row_set).result;
  EXPECT_TRUE(rows.is_select);
  EXPECT_EQ(rows.columns, std::vector<std::string>{"b"});
  EXPECT_EQ(first_cell(rows), engine.last_row_set_cell);
  EXPECT_FALSE(rows.rows_affected.has_value());
  const QueryResult empty = run(opened, {engine.empty_row_set}).result;
  EXPECT_TRUE(empty.is_select);
  EXPECT_EQ(empty.columns, (std::vector<std::string>{"id", "twin"}));
  EXPECT_EQ(query_error([&] { run(opened, {"SELECT 1", "SELECT * FROM no_such_table", "SELECT 3"}); }),
            engine.missing_table_error);
}

TEST_P(NetworkEngine, ConnectionLeftInsideATransactionIsClosedNotLent) {
  const OpenedEngine opened = open();
  const OpenedEngine other = open();
  run(opened, {"DROP TABLE IF EXISTS left_open", "CREATE TABLE left_open (id INT PRIMARY KEY, n INT)",
               "INSERT INTO left_open VALUES (1, 0)"});
  struct Case {
    std::string name{};
    std::vector<std::string> statements{};
    std::string error_start{};
    std::string committed{};
  };
  for (const Case& c : std::initializer_list<Case>{
           {"ends inside the block", {"BEGIN", "UPDATE left_open SET n = 1 WHERE id = 1"}, "no error", "10"},
           {"fails inside the block",
            {"BEGIN", "UPDATE left_open SET n = 1 WHERE id = 1", "SELECT * FROM no_such_table"},
            "statement 2: ",
            "20"}}) {
    SCOPED_TRACE(c.name);
    const std::string outcome = query_error([&] { run(opened, c.statements); });
    EXPECT_TRUE(outcome.starts_with(c.error_start)) << outcome;
    // Another session changes the row at once: the block's row lock is gone.
    EXPECT_EQ(query_error([&] { run(other, {"UPDATE left_open SET n = n + 10 WHERE id = 1"}, {.timeout_secs = 5}); }),
              "no error");
    // The pool's next run sees committed rows only, not the block's own.
    EXPECT_EQ(first_cell(run(opened, {"SELECT n FROM left_open WHERE id = 1"}).result), c.committed);
  }
  // A script's own BEGIN left open in the engine session: closed too.
  const core::CancelToken cancel;
  opened.with_session(cancel, [](EngineSession& session) {
    session.run("BEGIN", {});
    session.run("UPDATE left_open SET n = 100 WHERE id = 1", {});
  });
  EXPECT_EQ(query_error([&] { run(other, {"UPDATE left_open SET n = n + 10 WHERE id = 1"}, {.timeout_secs = 5}); }),
            "no error");
  EXPECT_EQ(first_cell(run(opened, {"SELECT n FROM left_open WHERE id = 1"}).result), "30");
}

TEST_P(NetworkEngine, PoolLendsAtMostFiveConnections) {
  const Engine& engine = GetParam();
  const OpenedEngine opened = open();
  std::vector<std::thread> runners;
  for (int i = 0; i < 8; ++i) {
    runners.emplace_back([&] { run(opened, {engine.sleep_moment}); });
  }
  for (std::thread& runner : runners) runner.join();
  EXPECT_LE(opened.open_count(), 5u);
  EXPECT_GE(opened.open_count(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Engines, NetworkEngine,
    ::testing::Values(
        Engine{.name = "Postgres",
               .env_prefix = "QUORVEL_TEST_PG",
               .server_type = DbType::kPostgresql,
               .open = open_postgres,
               .asked_type = DbType::kPostgresql,
               .engine = DbType::kPostgresql,
               .engine_label = "PostgreSQL",
               .whoami_sql = "SELECT current_user",
               .refused_start = "Connection error: ",
               .refused_holds = "password authentication failed",
               .read_only_setup = {},
               .read_only_write = "CREATE TABLE ro_refused (id int)",
               .read_only_error = "statement 1: cannot execute CREATE TABLE in a read-only transaction",
               .zone_sql = "SHOW TIME ZONE",
               .zone = SessionTimeZone{.name = "Asia/Tokyo"},
               .zone_seen = "\"Asia/Tokyo\"",
               .refused_zones = {SessionTimeZone{.name = "Mars/Olympus"},
                                 SessionTimeZone{.name = "UTC'; DROP TABLE x; --"}},
               .cancel_zone = SessionTimeZone{.name = "Asia/Tokyo"},
               .sleep_minute = "SELECT pg_sleep(60)",
               .sleep_moment = "SELECT pg_sleep(0.2)",
               .sleep_pause = "SELECT pg_sleep(0.05)",
               .rows_10000 = "SELECT g FROM generate_series(1, 10000) g",
               .rows_10001 = "SELECT g FROM generate_series(1, 10001) g",
               .rows_huge = "SELECT a.g * 20000 + b.g, 'row' FROM generate_series(1, 10000) a(g), "
                            "generate_series(1, 20000) b(g), generate_series(1, 100) c(g)",
               .create_counts = "CREATE TABLE run_counts (id int)",
               .counted_writes = {"INSERT INTO run_counts SELECT generate_series(1, 3)",
                                  "DELETE FROM run_counts WHERE id < 3"},
               .last_row_set = {"SELECT 1 AS a", "SELECT 2 AS b", "UPDATE run_counts SET id = 9"},
               .last_row_set_cell = "2",
               .empty_row_set = "SELECT id, id AS twin FROM run_counts WHERE false",
               .missing_table_error = "statement 1: relation \"no_such_table\" does not exist"},
        // Without time-zone tables the server knows offsets only: a named
        // zone is refused and its fixed offset is taken, reported under the name.
        Engine{.name = "MariaDb",
               .env_prefix = "QUORVEL_TEST_MY",
               .server_type = DbType::kMariadb,
               .open = open_mysql,
               .asked_type = DbType::kMysql,
               .engine = DbType::kMariadb,
               .engine_label = "MariaDB",
               .whoami_sql = "SELECT DATABASE()",
               .refused_start = "Connection error: Access denied",
               .refused_holds = "Access denied",
               .read_only_setup = {"CREATE TABLE IF NOT EXISTS ro_target (id INT)"},
               .read_only_write = "INSERT INTO ro_target VALUES (1)",
               .read_only_error = "statement 1: Cannot execute statement in a READ ONLY transaction",
               .zone_sql = "SELECT @@session.time_zone",
               .zone = SessionTimeZone{.name = "Europe/Madrid", .fixed_offset = "+01:00"},
               .zone_seen = "\"+01:00\"",
               .refused_zones = {SessionTimeZone{.name = "x' OR '1", .fixed_offset = "+1 :00"}},
               .cancel_zone = SessionTimeZone{.name = "+05:00"},
               .sleep_minute = "SELECT SLEEP(60)",
               .sleep_moment = "SELECT SLEEP(0.2)",
               .sleep_pause = "SELECT SLEEP(0.05)",
               .rows_10000 = "SELECT seq FROM seq_1_to_10000",
               .rows_10001 = "SELECT seq FROM seq_1_to_10001",
               .rows_huge = "SELECT a.seq * 20000 + b.seq, 'row' FROM seq_1_to_10000 a, seq_1_to_20000 b, seq_1_to_100 c",
               .create_counts = "CREATE TABLE run_counts (id INT)",
               .counted_writes = {"INSERT INTO run_counts VALUES (1), (2), (3)", "DELETE FROM run_counts WHERE id < 3"},
               .last_row_set = {"SET @x = 1", "SELECT @x AS b"},
               .last_row_set_cell = "1",
               .empty_row_set = "SELECT id, id AS twin FROM run_counts WHERE 1 = 0",
               .missing_table_error = "statement 1: Table 'quorvel_test.no_such_table' doesn't exist"}),
    [](const ::testing::TestParamInfo<Engine>& info) { return info.param.name; });

}  // namespace session_run_integration_test
}  // namespace quorvel::db
