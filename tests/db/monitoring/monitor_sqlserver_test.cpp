// The server monitor on SQL Server through the fake client: every statement
// as sent, the rows read into each record, the KILL texts and the fallbacks
// that keep a refused optional statement from failing a view.

#include <gtest/gtest.h>

#include "core/app_error.hpp"
#include "core/json.hpp"
#include "db/connection/connection_target.hpp"
#include "db/monitoring/server_locks.hpp"
#include "db/monitoring/server_metrics.hpp"
#include "db/monitoring/server_overview.hpp"
#include "db/monitoring/server_sessions.hpp"
#include "db/monitoring/server_storage.hpp"
#include "db/monitoring/server_variables.hpp"
#include "db/provider/live_connection.hpp"
#include "db/sqlserver/sqlserver_provider.hpp"
#include "fakes/fake_sqlserver.hpp"

namespace quorvel::db::monitoring {
// Named after the file: a unity build compiles the program's test files
// together, where helpers of the same name would collide.
namespace monitor_sqlserver_test {

using fakes::fake_column;
using fakes::int_cell;
using fakes::null_cell;
using fakes::text_cell;

// The CAST turns the session id into text, so tests script the reply with text_cell and compare it
// as a string such as "53".
constexpr const char* kOwnId = "SELECT CAST(@@SPID AS varchar(20)) AS id";

// Fixture whose fake server is shared with the provider, so a reply scripted after the connection
// is open still reaches it. gtest builds a new fixture for each test, so scripted replies and
// recorded requests do not carry over between tests.
struct SqlServerMonitor : ::testing::Test {
  std::shared_ptr<fakes::FakeSqlServer> server = std::make_shared<fakes::FakeSqlServer>();
  LiveConnection connection;
  // Index into the fake's request log where sent() starts reading. open() sets it, and a test
  // moves it forward to look at one later step alone.
  std::size_t probe_requests = 0;

  // The version reply is scripted before the provider is opened, so it is in place for whatever
  // opening asks. A second call replaces the provider and moves the mark, while the fake server
  // and its log stay the same.
  void open(bool read_only = false) {
    server->respond("SELECT @@VERSION", {.result_sets = {{.columns = {fake_column("", "nvarchar")},
                                                          .rows = {{text_cell("Microsoft SQL Server 2019")}}}}});
    connection.provider = open_sqlserver_with(
        ConnectionTarget{.db_type = DbType::kSqlserver, .host = "h", .port = 1433, .username = "sa",
                         .database = "shop", .timeout_secs = 30, .read_only = read_only},
        "secret", server);
    // The connection is assembled by hand here, so the flag has to be set on it as well as on the
    // target. The monitor functions are handed only the connection.
    connection.read_only = read_only;
    // Taken last, so that whatever opening sent lies before the mark and sent() leaves it out.
    probe_requests = server->requests().size();
  }
  void SetUp() override { open(); }

  // Scripts one result set for the full text of `sql`. Every column is declared nvarchar, even
  // where the rows hold int_cell values, so a number in these tests comes from the cell and not
  // from the declared type.
  void respond_rows(const std::string& sql, std::vector<std::string> columns,
                    std::vector<std::vector<odbc::Cell>> rows) {
    fakes::FakeResultSet set;
    for (std::string& name : columns) set.columns.push_back(fake_column(std::move(name), "nvarchar"));
    set.rows = std::move(rows);
    server->respond(sql, {.result_sets = {std::move(set)}});
  }
  // The server refuses `sql` with `message` and its number (229: a
  // permission was denied), as the driver reports both.
  void refuse(const std::string& sql, std::string message, std::int64_t number) {
    // A refusal scripted for a statement that already had rows takes their place. Tests use this
    // to run the same view first with data and then refused.
    server->respond(sql, {.error = std::move(message), .error_number = number});
  }

  // The texts sent after the connection was opened, without the pool's
  // resets between runs.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    // A local copy makes begin and end below belong to the same container, whatever requests()
    // returns.
    const auto all = server->requests();
    for (auto it = all.begin() + static_cast<std::ptrdiff_t>(probe_requests); it != all.end(); ++it) {
      if (!it->sql.starts_with("IF @@TRANCOUNT")) out.push_back(it->sql);
    }
    return out;
  }
};

// The own id 53 is not among the listed sessions, so both rows come out with isOwn false. The
// second row covers NULLs: host and query become empty strings, while the duration stays null
// because 0 would read as a measured time.
TEST_F(SqlServerMonitor, ListsSessionsMarksNoneOwnAndSearchesTheJoinedFields) {
  respond_rows(kOwnId, {"id"}, {{text_cell("53")}});
  respond_rows(std::string(session_statement(EngineKind::kSqlServer)),
               {"id", "user_name", "host", "database_name", "state", "command", "query", "duration_secs", "is_blocked"},
               {{text_cell("61"), text_cell("ana"), text_cell("pc1"), text_cell("shop"), text_cell("running"),
                 text_cell("SELECT"), text_cell("SELECT * FROM orders"), int_cell(12), int_cell(1)},
                {text_cell("62"), text_cell("bo"), null_cell(), text_cell("shop"), text_cell("sleeping"),
                 text_cell("sleeping"), null_cell(), null_cell(), int_cell(0)}});
  const auto sessions = list_server_sessions(connection, {.connection_id = "c"});
  EXPECT_EQ(core::to_json_text(sessions),
            R"([{"id":"61","user":"ana","host":"pc1","database":"shop","state":"running","command":"SELECT",)"
            R"("query":"SELECT * FROM orders","durationSecs":12,"blocking":true,"isOwn":false},)"
            R"({"id":"62","user":"bo","host":"","database":"shop","state":"sleeping","command":"sleeping",)"
            R"("query":"","durationSecs":null,"blocking":false,"isOwn":false}])");
  // The own id is asked for before the session list, and nothing else is sent.
  EXPECT_EQ(sent(), (std::vector<std::string>{kOwnId, std::string(session_statement(EngineKind::kSqlServer))}));
  // The search text is trimmed and compared without regard to case: " ORDERS " finds "SELECT *
  // FROM orders" in session 61. No field of session 62 contains the word, so it drops out.
  const auto found =
      list_server_sessions(connection, {.connection_id = "c", .search = " ORDERS "});
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(found[0].id, "61");
}

// SQL Server gets the same KILL text for cancelling and for terminating; only the refusal for the
// own session is worded differently. An id is parsed as a number and written back, so "+007" is
// sent as 7 and "-5" stays -5. One past the 32-bit maximum, a leading space and plain letters are
// all refused as unreadable.
TEST_F(SqlServerMonitor, BothActionsSendKillAndRefuseTheOwnAndUnreadableIds) {
  respond_rows(kOwnId, {"id"}, {{text_cell("53")}});
  // `sent` is the KILL text, or nullopt when none may go out. An empty `error` means the action
  // has to succeed.
  struct Case { SessionAction action; std::string id; std::optional<std::string> sent; std::string error; };
  for (const Case& c : std::vector<Case>{
           {SessionAction::kCancelQuery, "61", "KILL 61", ""},
           {SessionAction::kTerminate, "+007", "KILL 7", ""},
           {SessionAction::kTerminate, "-5", "KILL -5", ""},
           {SessionAction::kCancelQuery, "53", std::nullopt,
            "Query error: Cannot cancel the query on the current Quorvel connection"},
           {SessionAction::kTerminate, "53", std::nullopt, "Query error: Cannot terminate the current Quorvel connection"},
           {SessionAction::kCancelQuery, "2147483648", std::nullopt, "Query error: Invalid session id"},
           {SessionAction::kCancelQuery, " 61", std::nullopt, "Query error: Invalid session id"},
           {SessionAction::kCancelQuery, "abc", std::nullopt, "Query error: Invalid session id"}}) {
    SCOPED_TRACE(c.id);
    // Moves the mark for each case, so sent() holds only the statements of this one.
    probe_requests = server->requests().size();
    try {
      run_session_action(connection, c.action, c.id, {});
      // Reached only when nothing was thrown, so a case that expects a refusal fails here. The
      // opposite mistake, a throw where success is expected, fails in the handler because the text
      // is compared with an empty string.
      EXPECT_TRUE(c.error.empty());
    } catch (const core::AppError& error) {
      EXPECT_EQ(error.display(), c.error);
    }
    // The own id is read in every case, even for "abc", so the expected list starts with it
    // whether or not a KILL follows.
    std::vector<std::string> expected{kOwnId};
    if (c.sent) expected.push_back(*c.sent);
    EXPECT_EQ(sent(), expected);
  }
}

TEST_F(SqlServerMonitor, ReadOnlyConnectionsRefuseTheKillBeforeSendingIt) {
  // Replaces the writable connection that SetUp opened; open() also moves the mark past the second
  // opening.
  open(true);
  respond_rows(kOwnId, {"id"}, {{text_cell("53")}});
  try {
    run_session_action(connection, SessionAction::kTerminate, "61", {});
    // Without this line the test would pass if no exception came, because the message is checked
    // only in the handler.
    FAIL() << "the KILL ran on a read-only connection";
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.display(), "This connection is read-only, so KILL statements cannot run. Turn off read-only in the "
                               "connection settings to allow it.");
  }
  // Reading the own id is still allowed on a read-only connection. Only the KILL is held back, and
  // the request log shows it never reached the server.
  EXPECT_EQ(sent(), std::vector<std::string>{kOwnId});
}

// The five statements are the own id, the main row, the version, the cache ratio and the batch
// counter.
TEST_F(SqlServerMonitor, OverviewReadsItsFiveStatementsAndClampsTheRatio) {
  // This text is both the key of the scripted reply and the expected request, so any change in the
  // monitor's wording must be repeated here exactly.
  const std::string main =
      "SELECT DATEDIFF(SECOND, sqlserver_start_time, GETDATE()) AS uptime_secs, (SELECT COUNT(*) FROM "
      "sys.dm_exec_sessions WHERE is_user_process = 1) AS connections_active, (SELECT CAST(value_in_use AS int) FROM "
      "sys.configurations WHERE name = 'user connections') AS connections_max, (SELECT SUM(size * 8192) FROM "
      "sys.database_files) AS data_size_bytes, cpu_count, physical_memory_kb FROM sys.dm_os_sys_info";
  const std::string batches =
      "SELECT cntr_value AS batch_requests FROM sys.dm_os_performance_counters WHERE counter_name = 'Batch "
      "Requests/sec' AND object_name LIKE '%SQL Statistics%'";
  respond_rows(kOwnId, {"id"}, {{text_cell("53")}});
  respond_rows(main, {"uptime_secs", "connections_active", "connections_max", "data_size_bytes", "cpu_count",
                      "physical_memory_kb"},
               {{int_cell(100), int_cell(7), int_cell(0), int_cell(16384), int_cell(4), int_cell(8000)}});
  respond_rows("SELECT @@VERSION AS version", {"version"}, {{text_cell("Microsoft SQL Server 2019\n\tEnterprise")}});
  // Only the start of the ratio statement is matched, so the rest of its text is not pinned by
  // this test. The scripted 1.7 lies above the possible range and must come out as 1.0.
  server->respond_starting("SELECT (a.cntr_value * 1.0", {.result_sets = {{.columns = {fake_column("cache_hit_ratio", "float")},
                                                                           .rows = {{text_cell("1.7")}}}}});
  respond_rows(batches, {"batch_requests"}, {{int_cell(1234)}});
  const ServerOverview overview = gather_server_overview(connection);
  // A maximum of 0 connections is passed on as 0 and not turned into null. The batch counter 1234
  // appears unchanged as queriesPerSec, and diskFreeBytes is null because none of the scripted
  // rows carries it.
  EXPECT_EQ(core::to_json_text(overview),
            R"({"engine":"sqlserver","version":"Microsoft SQL Server 2019\n\tEnterprise","uptimeSecs":100,)"
            R"("connectionsActive":7,"connectionsMax":0,"queriesPerSec":1234.0,"cacheHitRatio":1.0,)"
            R"("dataSizeBytes":16384,"diskFreeBytes":null,"currentSessionId":"53","limitedAccess":false,)"
            R"("limitedMessage":null})");
  const auto texts = sent();
  // An assertion that stops the test, since the lines below index into the list.
  ASSERT_EQ(texts.size(), 5U);
  EXPECT_EQ(texts[1], main);
  EXPECT_EQ(texts[4], batches);

  // A refused main statement ends the gathering at once.
  probe_requests = server->requests().size();
  refuse(main, "The user does not have permission to perform this action.", 297);
  // The refusal does not surface as an exception: the overview comes back marked as limited. The
  // own id survives because it was read before the main statement.
  const ServerOverview limited = gather_server_overview(connection);
  EXPECT_TRUE(limited.limited_access);
  EXPECT_EQ(limited.limited_message, "Limited access to server statistics");
  EXPECT_EQ(limited.current_session_id, "53");
  EXPECT_FALSE(limited.uptime_secs.has_value());
  // Two requests: the own id and the refused main statement. The version, ratio and batch
  // statements are not tried after that.
  EXPECT_EQ(sent().size(), 2U);
}

// The key names differ from the column names in places: uptime_secs is listed as uptime, and
// batch_requests as batch_requests_per_sec. The counter value 900 is listed as it was read, with
// no division by time.
TEST_F(SqlServerMonitor, MetricsKeepTheRawBatchCounterAndSurviveItsRefusal) {
  const std::string batches =
      "SELECT cntr_value AS batch_requests FROM sys.dm_os_performance_counters WHERE counter_name = 'Batch "
      "Requests/sec' AND object_name LIKE '%SQL Statistics%'";
  server->respond_starting("SELECT DATEDIFF(SECOND, sqlserver_start_time",
                           {.result_sets = {{.columns = {fake_column("uptime_secs"), fake_column("connections_active"),
                                                         fake_column("max_connections"), fake_column("data_size_bytes"),
                                                         fake_column("cpu_count"), fake_column("physical_memory_kb")},
                                             .rows = {{int_cell(50), int_cell(3), int_cell(100), int_cell(8192),
                                                       int_cell(8), int_cell(1024)}}}}});
  respond_rows(batches, {"batch_requests"}, {{int_cell(900)}});
  // Flattens each metric to "key=value", which checks order and value together. The values are
  // floating point, so the cell 50 prints as 50.0.
  const auto keys = [](const std::vector<ServerMetric>& metrics) {
    std::vector<std::string> out;
    for (const ServerMetric& metric : metrics) out.push_back(metric.key + "=" + core::to_json_text(metric.value));
    return out;
  };
  EXPECT_EQ(keys(list_server_metrics(connection)),
            (std::vector<std::string>{"uptime=50.0", "connections_active=3.0", "max_connections=100.0",
                                      "data_size_bytes=8192.0", "cpu_count=8.0", "physical_memory_kb=1024.0",
                                      "batch_requests_per_sec=900.0"}));
  refuse(batches, "VIEW SERVER STATE permission was denied", 300);
  // Seven metrics become six: the refused batch counter is left out and the six from the main row
  // remain.
  EXPECT_EQ(list_server_metrics(connection).size(), 6U);
}

// Only the status GRANT counts as granted. The waiting session is filled in only for the status
// "wait", here written in lower case: row 61 keeps it, while the CONVERT row 63 is not granted yet
// has a null waitSessionId although its column holds 63.
TEST_F(SqlServerMonitor, LocksMarkWaitersAndStopAtTheLimit) {
  respond_rows(std::string(lock_statement(DbType::kSqlserver)),
               {"lock_type", "db_name", "relation", "lock_mode", "lock_status", "session_id", "wait_session_id",
                "query_text"},
               {{text_cell("KEY"), text_cell("shop"), text_cell("orders"), text_cell("X"), text_cell("wait"),
                 text_cell("61"), text_cell("61"), text_cell("UPDATE orders")},
                {text_cell("OBJECT"), text_cell("shop"), text_cell("orders"), text_cell("IX"), text_cell("GRANT"),
                 text_cell("62"), text_cell("62"), null_cell()},
                {text_cell("PAGE"), text_cell("shop"), text_cell("7"), text_cell("S"), text_cell("CONVERT"),
                 text_cell("63"), text_cell("63"), null_cell()}});
  const auto locks = list_server_locks(connection, {.connection_id = "c"});
  EXPECT_EQ(core::to_json_text(locks),
            R"([{"lockType":"KEY","database":"shop","relation":"orders","mode":"X","granted":false,"sessionId":"61",)"
            R"("waitSessionId":"61","query":"UPDATE orders"},{"lockType":"OBJECT","database":"shop",)"
            R"("relation":"orders","mode":"IX","granted":true,"sessionId":"62","waitSessionId":null,"query":""},)"
            R"({"lockType":"PAGE","database":"shop","relation":"7","mode":"S","granted":false,"sessionId":"63",)"
            R"("waitSessionId":null,"query":""}])");
  // A limit of 0 is raised to 1, so one of the three locks is still returned.
  EXPECT_EQ(list_server_locks(connection, {.connection_id = "c", .limit = 0}).size(), 1U);
  refuse(std::string(lock_statement(DbType::kSqlserver)), "VIEW SERVER STATE permission was denied", 300);
  // A refused lock statement gives an empty list and no exception, so the caller cannot tell it
  // from a server without locks.
  EXPECT_TRUE(list_server_locks(connection, {.connection_id = "c"}).empty());
}

// A file with an empty name is dropped, and a NULL size is reported as 0 instead of dropping the
// row. The physical path is selected but does not appear in the records.
TEST_F(SqlServerMonitor, StorageSkipsBlankFilesAndVariablesShowTheValueInUse) {
  respond_rows("SELECT name, type_desc, size * 8192 AS size_bytes, physical_name FROM sys.database_files ORDER BY size "
               "DESC",
               {"name", "type_desc", "size_bytes", "physical_name"},
               {{text_cell("shop"), text_cell("ROWS"), int_cell(81920), text_cell("/d/shop.mdf")},
                {text_cell(""), text_cell("LOG"), int_cell(1), text_cell("/d/x.ldf")},
                {text_cell("shop_log"), text_cell("LOG"), null_cell(), text_cell("/d/shop.ldf")}});
  EXPECT_EQ(core::to_json_text(list_server_storage(connection, {.connection_id = "c"})),
            R"([{"scope":"file","name":"shop","sizeBytes":81920,"extra":"ROWS"},)"
            R"({"scope":"file","name":"shop_log","sizeBytes":0,"extra":"LOG"}])");

  // The three rows cover the value in use: equal to the configured value, different from it, and
  // NULL. Only the different one is added to the text, so b reads "1 (in use: 0)" while a and c
  // show the plain value.
  respond_rows(std::string(variables_statement(EngineKind::kSqlServer)),
               {"name", "value", "value_in_use", "description"},
               {{text_cell("a"), text_cell("1"), text_cell("1"), text_cell("same")},
                {text_cell("b"), text_cell("1"), text_cell("0"), text_cell("pending")},
                {text_cell("c"), text_cell("5"), null_cell(), null_cell()}});
  // The row for b needs the delimiter j, because its text contains a closing parenthesis followed
  // by a quote, which would end an ordinary raw string.
  EXPECT_EQ(core::to_json_text(list_server_variables(connection, {.connection_id = "c"})),
            R"([{"name":"a","value":"1","unit":null,"category":"same"},)"
            R"j({"name":"b","value":"1 (in use: 0)","unit":null,"category":"pending"},)j"
            R"({"name":"c","value":"5","unit":null,"category":""}])");
  // The words "in use" stand in no scripted cell, only in the value composed for b. Finding it
  // shows that the search runs over the finished records and ignores case.
  const auto in_use =
      list_server_variables(connection, {.connection_id = "c", .search = "IN USE"});
  ASSERT_EQ(in_use.size(), 1U);
  EXPECT_EQ(in_use[0].name, "b");
}

}  // namespace monitor_sqlserver_test
}  // namespace quorvel::db::monitoring
