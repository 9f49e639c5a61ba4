// The server monitor on Oracle through the fake client: the sid,serial#
// reader, the kill and cancel texts by server version, the fallbacks after a
// refused v$ or dba_ view, and rates from the uptime.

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
#include "db/oracle/oracle_provider.hpp"
#include "db/provider/live_connection.hpp"
#include "fakes/fake_oracle.hpp"

namespace quorvel::db::monitoring {
namespace {

using fakes::ora_null;
using fakes::ora_number;
using fakes::ora_text;

// Finds the id of the connection's own session, in the same "sid,serial#" form as the listed ids,
// so that the two can be compared as text. The tests register an answer under this exact
// statement.
constexpr const char* kOwnId =
    "SELECT sid || ',' || serial# AS id FROM v$session WHERE audsid = USERENV('SESSIONID') AND ROWNUM = 1";
// The default refusal. ORA-01031 is Oracle's error for missing rights, one of the errors after
// which the monitor tries another view.
constexpr const char* kRefused = "ORA-01031: insufficient privileges";

// Opens an Oracle connection over a fake server that the test and the provider share. Tests
// register answers by SQL text, run a monitor function, then compare the statements that were
// sent.
struct OracleMonitor : ::testing::Test {
  std::shared_ptr<fakes::FakeOracle> server = std::make_shared<fakes::FakeOracle>();
  LiveConnection connection;
  // Number of recorded calls that sent() skips. It starts as the calls made while opening, and
  // mark() moves it forward.
  std::size_t probe_calls = 0;

  // The banner answer must be registered before the provider is opened, because the server version
  // is taken from it. A test may call this again to replace the connection with one to another
  // version; the fake server and its earlier answers stay.
  void open(const std::string& banner) {
    server->respond("SELECT banner FROM v$version WHERE banner LIKE 'Oracle%'",
                    {.rows = {.columns = {"BANNER"}, .rows = {{ora_text(banner)}}}});
    connection.provider = open_oracle_with(
        ConnectionTarget{.db_type = DbType::kOracle, .host = "h", .port = 1521, .username = "hr", .timeout_secs = 30},
        "pw", server);
    // Calls made while opening are left out of what sent() reports, so tests compare just the
    // monitor's own statements.
    probe_calls = server->calls().size();
  }
  // Each test starts on 19c, which is new enough for CANCEL SQL.
  void SetUp() override { open("Oracle Database 19c Enterprise Edition Release 19.0.0.0.0 - Production"); }

  // Registers a successful result for one exact statement. A later answer for the same text takes
  // the place of an earlier one, which the overview test uses to turn a refusal into a result.
  void rows(const std::string& sql, std::vector<std::string> columns,
            std::vector<std::vector<oracle::OracleValue>> values) {
    server->respond(sql, {.rows = {.columns = std::move(columns), .rows = std::move(values)}});
  }
  void refuse(const std::string& sql, const std::string& error = kRefused) { server->respond(sql, {.error = error}); }

  // "query <sql>" / "execute <sql>" sent since the last mark.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    const auto all = server->calls();
    // calls() gives the full history, so the start is offset by the calls already accounted for.
    // Calls of other kinds are filtered out below.
    for (auto it = all.begin() + static_cast<std::ptrdiff_t>(probe_calls); it != all.end(); ++it) {
      if (it->kind == "query" || it->kind == "execute") out.push_back(it->kind + " " + it->sql);
    }
    return out;
  }
  // Starts a new step within a test: sent() then reports just what follows, while registered
  // answers remain in force.
  void mark() { probe_calls = server->calls().size(); }
};

// The id must have exactly two parts, each an unsigned 32-bit number with optional blanks and plus
// sign. A wrong number of parts gives a general error, a bad part an error that names it.
// 4294967296 is one past the range.
TEST(OracleKillSession, ReadsSidAndSerialWithBlanksAroundEach) {
  struct Case { std::string_view id; std::optional<std::pair<std::uint32_t, std::uint32_t>> parsed; std::string error; };
  for (const Case& c : std::initializer_list<Case>{
           {"12,345", std::pair{12U, 345U}, ""},
           {" 12 ,\t+345 ", std::pair{12U, 345U}, ""},
           {"12", std::nullopt, "Query error: Invalid session id (expected sid,serial#)"},
           {"12,34,56", std::nullopt, "Query error: Invalid session id (expected sid,serial#)"},
           {"x,34", std::nullopt, "Query error: Invalid session sid"},
           {",34", std::nullopt, "Query error: Invalid session sid"},
           {"12,-1", std::nullopt, "Query error: Invalid session serial#"},
           {"12,4294967296", std::nullopt, "Query error: Invalid session serial#"}}) {
    SCOPED_TRACE(c.id);
    try {
      EXPECT_EQ(oracle_kill_session(c.id), *c.parsed);
    } catch (const core::AppError& error) {
      EXPECT_FALSE(c.parsed.has_value());
      EXPECT_EQ(error.display(), c.error);
    }
  }
}

// The SQL is built from the parsed numbers and not from the given text: "12, 345" and "+12,0345"
// both come out as '12,345'. The own session id is read anew before each action, so a session
// cannot end or cancel itself unnoticed.
TEST_F(OracleMonitor, TerminateKillsAndCancelChoosesCancelSqlFrom18c) {
  rows(kOwnId, {"ID"}, {{ora_text("7,70")}});
  run_session_action(connection, SessionAction::kTerminate, "12, 345", {});
  run_session_action(connection, SessionAction::kCancelQuery, "+12,0345", {});
  EXPECT_EQ(sent(), (std::vector<std::string>{std::string("query ") + kOwnId,
                                              "execute ALTER SYSTEM KILL SESSION '12,345' IMMEDIATE",
                                              std::string("query ") + kOwnId,
                                              "execute ALTER SYSTEM CANCEL SQL '12,345'"}));
  mark();
  // The target equals the own id, 7,70, so the action must be refused after the look-up and before
  // any ALTER SYSTEM is sent.
  try {
    run_session_action(connection, SessionAction::kCancelQuery, "7,70", {});
    FAIL() << "the own session was cancelled";
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.display(), "Query error: Cannot cancel the query on the current Quorvel connection");
  }
  EXPECT_EQ(sent(), std::vector<std::string>{std::string("query ") + kOwnId});
}

TEST_F(OracleMonitor, CancelOnAServerBefore18cSaysOnlyEndingTheSessionIsPossible) {
  // Replaces the 19c connection from SetUp. This also resets the call mark, so the second opening
  // does not show up in sent().
  open("Oracle Database 12c Enterprise Edition Release 12.2.0.1.0 - 64bit Production");
  rows(kOwnId, {"ID"}, {{ora_text("7,70")}});
  try {
    run_session_action(connection, SessionAction::kCancelQuery, "12,345", {});
    FAIL() << "a 12c server was sent a cancel";
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.display(),
              "Query error: This Oracle server is older than 18c and cannot cancel only the running statement. End "
              "the session instead if it must stop.");
  }
  // The own-session check comes first and the version check second; neither lets a statement be
  // executed.
  EXPECT_EQ(sent(), std::vector<std::string>{std::string("query ") + kOwnId});
  // Ending a session has no version limit, so the same connection can still do what the error text
  // suggests.
  run_session_action(connection, SessionAction::kTerminate, "12,345", {});
  EXPECT_EQ(sent().back(), "execute ALTER SYSTEM KILL SESSION '12,345' IMMEDIATE");
}

// Session rows are mapped by column name: IS_BLOCKED 1 becomes "blocking" true, and "isOwn" is
// false because 12,345 differs from the own id 7,70. Parameters show DISPLAY_VALUE, so sga_target
// reads 1G and not 1073741824.
TEST_F(OracleMonitor, ListsSessionsBySidAndSerialAndParametersByDisplayValue) {
  rows(kOwnId, {"ID"}, {{ora_text("7,70")}});
  rows(std::string(session_statement(EngineKind::kOracle)),
       {"ID", "USER_NAME", "HOST", "DATABASE_NAME", "STATE", "COMMAND", "QUERY", "DURATION_SECS", "IS_BLOCKED"},
       {{ora_text("12,345"), ora_text("HR"), ora_text("pc1"), ora_text("HR"), ora_text("ACTIVE"), ora_text("ACTIVE"),
         ora_text("UPDATE jobs SET x = 1"), ora_number("42"), ora_number("1")}});
  EXPECT_EQ(core::to_json_text(list_server_sessions(connection, {.connection_id = "c"})),
            R"([{"id":"12,345","user":"HR","host":"pc1","database":"HR","state":"ACTIVE","command":"ACTIVE",)"
            R"("query":"UPDATE jobs SET x = 1","durationSecs":42,"blocking":true,"isOwn":false}])");
  EXPECT_EQ(sent(), (std::vector<std::string>{std::string("query ") + kOwnId,
                                              "query " + std::string(session_statement(EngineKind::kOracle))}));

  mark();
  // The second row has a value but no display value. The result is empty text, with no fallback to
  // 300, and its null category also becomes empty.
  rows(std::string(variables_statement(EngineKind::kOracle)), {"NAME", "VALUE", "DISPLAY_VALUE", "CATEGORY"},
       {{ora_text("sga_target"), ora_text("1073741824"), ora_text("1G"), ora_text("Target size of SGA")},
        {ora_text("processes"), ora_text("300"), ora_null(), ora_null()}});
  EXPECT_EQ(core::to_json_text(list_server_variables(connection, {.connection_id = "c"})),
            R"([{"name":"sga_target","value":"1G","unit":null,"category":"Target size of SGA"},)"
            R"({"name":"processes","value":"","unit":null,"category":""}])");
  // Listing parameters needs no own session id, so a single statement is sent.
  EXPECT_EQ(sent(), std::vector<std::string>{"query " + std::string(variables_statement(EngineKind::kOracle))});
}

// Covers two kinds of refusal. Without v$instance the overview ends early and is marked as
// limited; without dba_data_files just that figure is taken from another view and the overview
// stays complete.
TEST_F(OracleMonitor, OverviewStopsAfterARefusedInstanceViewAndFallsBackForDataFiles) {
  const std::string instance = "SELECT version, (SYSDATE - startup_time) * 86400 AS uptime_secs FROM v$instance";
  rows(kOwnId, {"ID"}, {{ora_text("7,70")}});
  refuse(instance);
  const ServerOverview limited = gather_server_overview(connection);
  EXPECT_TRUE(limited.limited_access);
  EXPECT_EQ(limited.limited_message, "Limited access to instance statistics");
  EXPECT_EQ(limited.current_session_id, "7,70");
  // The version comes from the banner read at opening, so it is known even though v$instance was
  // refused. The session id was read before the refusal and is kept too.
  EXPECT_EQ(limited.version, "19");
  EXPECT_EQ(sent(), (std::vector<std::string>{std::string("query ") + kOwnId, "query " + instance}));

  mark();
  // The fraction of the uptime is dropped before it is used: 1000.75 becomes 1000, and 5000
  // executions over 1000 seconds give exactly 5.0.
  rows(instance, {"VERSION", "UPTIME_SECS"}, {{ora_text("19.0"), ora_number("1000.75")}});
  // Oracle also reports a view the user may not see as ORA-00942, so this error must lead to the
  // fallback just as ORA-01031 does.
  refuse("SELECT SUM(bytes) AS data_size_bytes FROM dba_data_files", "ORA-00942: table or view does not exist");
  rows("SELECT SUM(bytes) AS data_size_bytes FROM all_data_files", {"DATA_SIZE_BYTES"}, {{ora_number("4096")}});
  rows("SELECT value AS executions FROM v$sysstat WHERE name = 'execute count'", {"EXECUTIONS"},
       {{ora_number("5000")}});
  // v$parameter holds its values as text, so the limit arrives as a string and has to be parsed.
  rows("SELECT value AS connections_max FROM v$parameter WHERE name = 'processes'", {"CONNECTIONS_MAX"},
       {{ora_text("300")}});
  const ServerOverview overview = gather_server_overview(connection);
  EXPECT_FALSE(overview.limited_access);
  EXPECT_EQ(overview.uptime_secs, 1000U);
  EXPECT_EQ(overview.data_size_bytes, 4096U);
  EXPECT_EQ(overview.connections_max, 300U);
  EXPECT_EQ(overview.queries_per_sec, 5.0);
  EXPECT_EQ(sent().size(), 8U);  // own id, instance, sessions, processes, two data-file sums, ratio, executions
}

// Storage asks two questions, tablespaces and largest segments, and each handles its own failure.
// The first is refused for missing rights and is answered from user_segments. The second times
// out, which another view would not cure, so it adds no rows and leaves the first result intact.
TEST_F(OracleMonitor, StorageAndLocksFallBackAfterARightsRefusalOnly) {
  refuse("SELECT tablespace_name AS name, SUM(bytes) AS size_bytes FROM dba_segments GROUP BY tablespace_name ORDER BY "
         "size_bytes DESC FETCH FIRST 20 ROWS ONLY");
  rows("SELECT tablespace_name AS name, SUM(bytes) AS size_bytes FROM user_segments GROUP BY tablespace_name ORDER BY "
       "size_bytes DESC FETCH FIRST 20 ROWS ONLY",
       {"NAME", "SIZE_BYTES"}, {{ora_text("USERS"), ora_number("65536")}});
  refuse("SELECT owner || '.' || segment_name AS name, bytes AS size_bytes, segment_type AS extra FROM dba_segments "
         "WHERE segment_type IN ('TABLE', 'INDEX', 'LOBSEGMENT') ORDER BY bytes DESC FETCH FIRST 50 ROWS ONLY",
         "ORA-03156: call timed out");
  EXPECT_EQ(core::to_json_text(list_server_storage(connection, {.connection_id = "c"})),
            R"([{"scope":"tablespace","name":"USERS","sizeBytes":65536,"extra":null}])");
  EXPECT_EQ(sent().size(), 3U);  // no all_segments after a failure that is no rights problem

  mark();
  // Locks follow the same pattern: the full statement is refused, then the simpler one answers.
  // Its null columns become empty text, and GRANTED 1 becomes true.
  refuse(std::string(lock_statement(DbType::kOracle)), "ORA-00942: table or view does not exist");
  rows(std::string(oracle_lock_fallback_statement()),
       {"LOCK_TYPE", "DB_NAME", "RELATION", "LOCK_MODE", "GRANTED", "SESSION_ID", "WAIT_SESSION_ID", "QUERY_TEXT"},
       {{ora_text("TX"), ora_null(), ora_null(), ora_text("6"), ora_number("1"), ora_text("12,345"), ora_null(),
         ora_null()}});
  EXPECT_EQ(core::to_json_text(list_server_locks(connection, {.connection_id = "c"})),
            R"([{"lockType":"TX","database":"","relation":"","mode":"6","granted":true,"sessionId":"12,345",)"
            R"("waitSessionId":"","query":""}])");
  // With both statements refused the list is empty and no error is raised.
  refuse(std::string(oracle_lock_fallback_statement()));
  EXPECT_TRUE(list_server_locks(connection, {.connection_id = "c"}).empty());
}

// All figures come from one statement, so they belong to the same moment. The uptime is a
// parameter because the three steps below differ in nothing else.
TEST_F(OracleMonitor, MetricsDivideByTheUptimeAndClampTheRatio) {
  const auto respond = [&](oracle::OracleValue uptime) {
    server->respond(
        "SELECT (SYSDATE - startup_time) * 86400 AS uptime_secs, (SELECT COUNT(*) FROM v$session WHERE type != "
        "'BACKGROUND' AND username IS NOT NULL) AS connections_active, (SELECT value FROM v$parameter WHERE name = "
        "'processes') AS max_connections, (SELECT value FROM v$sysstat WHERE name = 'execute count') AS "
        "execute_count, (SELECT value FROM v$sysstat WHERE name = 'user commits') AS user_commits, (SELECT value FROM "
        "v$sysstat WHERE name = 'user rollbacks') AS user_rollbacks, (SELECT value FROM v$sysstat WHERE name = "
        "'physical reads') AS physical_reads, (SELECT value FROM v$sysstat WHERE name = 'db block gets') AS "
        "db_block_gets, (SELECT value FROM v$sysstat WHERE name = 'consistent gets') AS consistent_gets FROM "
        "v$instance",
        {.rows = {.columns = {"UPTIME_SECS", "CONNECTIONS_ACTIVE", "MAX_CONNECTIONS", "EXECUTE_COUNT", "USER_COMMITS",
                              "USER_ROLLBACKS", "PHYSICAL_READS", "DB_BLOCK_GETS", "CONSISTENT_GETS"},
                  .rows = {{uptime, ora_number("4"), ora_text("300"), ora_number("1000"), ora_number("9"),
                            ora_number("1"), ora_number("500"), ora_number("100"), ora_number("200")}}}});
  };
  // Flattens each metric to "key=value/category", so one comparison covers names, values, groups
  // and order.
  const auto listed = [&] {
    std::vector<std::string> out;
    for (const ServerMetric& metric : list_server_metrics(connection)) {
      out.push_back(metric.key + "=" + core::to_json_text(metric.value) + "/" + metric.category);
    }
    return out;
  };
  // 1000 executions over 100 seconds give 10.0 per second. With 500 physical reads against 100 +
  // 200 gets, one minus the quotient would be about -0.67, so the hit ratio is raised to 0.0.
  respond(ora_number("100"));
  EXPECT_EQ(listed(), (std::vector<std::string>{
                          "uptime=100.0/general", "connections_active=4.0/connections",
                          "max_connections=300.0/connections", "execute_count_per_sec=10.0/queries",
                          "execute_count=1000.0/queries", "user_commits=9.0/transactions",
                          "user_rollbacks=1.0/transactions", "physical_reads=500.0/io", "db_block_gets=100.0/io",
                          "consistent_gets=200.0/io", "cache_hit_ratio=0.0/io"}));
  // A zero uptime cannot be a divisor: the rate is left out, while the raw count of 1000 is still
  // listed.
  respond(ora_number("0"));
  auto zero = listed();
  EXPECT_EQ(std::count(zero.begin(), zero.end(), "execute_count=1000.0/queries"), 1);
  EXPECT_EQ(std::count_if(zero.begin(), zero.end(), [](const std::string& m) { return m.starts_with("execute_count_per_sec"); }), 0);
  // An unknown uptime drops more than a zero one. The prefix "execute_count" matches both the rate
  // and the raw count, so neither may appear, although the row still holds 1000 executions.
  respond(ora_null());
  auto none = listed();
  EXPECT_EQ(std::count_if(none.begin(), none.end(), [](const std::string& m) { return m.starts_with("execute_count"); }), 0);
}

}  // namespace
}  // namespace quorvel::db::monitoring
