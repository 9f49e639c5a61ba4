// How each view turns result rows into its records: sessions (own mark,
// search fields, limit after search), variables, locks and metrics.

#include <gtest/gtest.h>

#include "core/app_error.hpp"
#include "core/json.hpp"
#include "db/monitoring/server_locks.hpp"
#include "db/monitoring/server_metrics.hpp"
#include "db/monitoring/server_sessions.hpp"
#include "db/monitoring/server_variables.hpp"

namespace quorvel::db::monitoring {
namespace {

// Builds a result by hand from cells written as raw JSON. A text cell therefore carries its own
// quotes, as in "\"ana\"", while 10 is a number and null a NULL. The views are copied into
// strings, so the result does not depend on the caller's buffers.
QueryResult result_of(std::vector<std::string> columns, std::vector<std::vector<std::string_view>> rows) {
  QueryResult result{.columns = std::move(columns)};
  for (const auto& row : rows) {
    result.rows.emplace_back();
    for (std::string_view cell : row) result.rows.back().push_back(core::RawJson{std::string(cell)});
  }
  return result;
}

// The three sessions differ in how the time arrives: a number, a number in quotes, and a negative
// value.
TEST(SessionsFromResult, MarksTheOwnIdAndLeavesStateOutOfTheMySqlSearch) {
  const QueryResult processlist =
      result_of({"Id", "User", "Host", "db", "Command", "Time", "State", "Info"},
                {{"5", "\"ana\"", "\"h:1\"", "null", "\"Sleep\"", "10", "\"idle state\"", "null"},
                 {"6", "\"bo\"", "\"h:2\"", "\"shop\"", "\"Query\"", "\"3\"", "\"\"", "\"SHOW FULL PROCESSLIST\""},
                 {"7", "\"cy\"", "\"h:3\"", "\"shop\"", "\"Query\"", "-1", "\"idle\"", "\"SELECT 1\""}});
  // The own id is passed in as text although the Id column holds bare numbers; session 6 is
  // recognised because ids are compared as strings.
  const auto all = sessions_from_result(EngineKind::kMySql, processlist, std::string("6"), std::nullopt, 200);
  EXPECT_EQ(core::to_json_text(all[0]),
            R"({"id":"5","user":"ana","host":"h:1","database":"","state":"idle state","command":"Sleep",)"
            R"("query":"","durationSecs":10,"blocking":false,"isOwn":false})");
  EXPECT_EQ(all[1].is_own, true);
  // The quoted "3" is read as the number 3.
  EXPECT_EQ(all[1].duration_secs, 3U);
  // A time of -1 is raised to 0, since the duration is unsigned.
  EXPECT_EQ(all[2].duration_secs, 0U);
  // "idle" occurs only in the State column, in sessions 5 and 7. An empty result therefore proves
  // that the MySQL search does not look there.
  EXPECT_TRUE(sessions_from_result(EngineKind::kMySql, processlist, std::nullopt, "idle", 200).empty());
  // The limit counts matching sessions.
  const auto shop = sessions_from_result(EngineKind::kMySql, processlist, std::nullopt, "SHOP", 1);
  // Sessions 6 and 7 both match through their database. Session 5 comes first and does not match;
  // had the limit of 1 been applied before the search, it would have used up the only place.
  ASSERT_EQ(shop.size(), 1U);
  EXPECT_EQ(shop[0].id, "6");

  // The heading "ID" is upper case and still supplies the id, so columns are found without regard
  // to case. The result also lacks most columns, such as host and query.
  const QueryResult activity = result_of({"ID", "user_name", "state", "is_blocked"},
                                         {{"\"9\"", "\"ana\"", "\"idle\"", "true"}, {"\"10\"", "null", "\"active\"", "\"f\""}});
  // PostgreSQL does search the state, unlike MySQL above: " IDLE " is trimmed and finds session 9.
  const auto pg = sessions_from_result(EngineKind::kPostgres, activity, std::nullopt, " IDLE ", 200);
  ASSERT_EQ(pg.size(), 1U);
  // A column that is missing from the result gives null. This differs from a column that is
  // present with a NULL cell, which gave an empty database name for MySQL session 5.
  EXPECT_EQ(core::to_json_text(pg[0]),
            R"({"id":"9","user":"ana","host":null,"database":null,"state":"idle","command":null,"query":null,)"
            R"("durationSecs":null,"blocking":true,"isOwn":false})");
}

// PostgreSQL ids must fit a signed 32-bit number: -2147483648 passes and 2147483648 does not.
// MySQL ids are unsigned 64-bit, so 18446744073709551615 passes while one more, or -5, is refused.
// A lone "+" has no digits and is refused. The Oracle id is a pair and goes into the statement in
// quotes.
TEST(SessionActionStatement, ReadsEachEnginesIdAndWritesThePlainNumber) {
  // `expected` holds either the statement or the error text; the two never look alike, so one
  // field serves both outcomes.
  struct Case { EngineKind engine; SessionAction action; std::string_view id; std::string expected; };
  for (const Case& c : std::initializer_list<Case>{
           {EngineKind::kPostgres, SessionAction::kCancelQuery, "+007", "SELECT pg_cancel_backend(7)"},
           {EngineKind::kPostgres, SessionAction::kTerminate, "-5", "SELECT pg_terminate_backend(-5)"},
           {EngineKind::kPostgres, SessionAction::kCancelQuery, "-2147483648", "SELECT pg_cancel_backend(-2147483648)"},
           {EngineKind::kPostgres, SessionAction::kCancelQuery, "2147483648", "Query error: Invalid session id"},
           {EngineKind::kPostgres, SessionAction::kCancelQuery, "abc", "Query error: Invalid session id"},
           {EngineKind::kPostgres, SessionAction::kCancelQuery, "+", "Query error: Invalid session id"},
           {EngineKind::kMySql, SessionAction::kCancelQuery, "18446744073709551615",
            "KILL QUERY 18446744073709551615"},
           {EngineKind::kMySql, SessionAction::kTerminate, "+0042", "KILL CONNECTION 42"},
           {EngineKind::kMySql, SessionAction::kTerminate, "-5", "Query error: Invalid session id"},
           {EngineKind::kMySql, SessionAction::kTerminate, "18446744073709551616", "Query error: Invalid session id"},
           {EngineKind::kSqlServer, SessionAction::kCancelQuery, "61", "KILL 61"},
           {EngineKind::kOracle, SessionAction::kCancelQuery, "1,2", "ALTER SYSTEM CANCEL SQL '1,2'"}}) {
    SCOPED_TRACE(c.id);
    try {
      // An unexpected success or an unexpected throw both fail, because the result is compared
      // with the text of the other outcome.
      EXPECT_EQ(session_action_statement(c.engine, c.action, c.id, 19), c.expected);
    } catch (const core::AppError& error) {
      EXPECT_EQ(error.display(), c.expected);
    }
  }
}

TEST(VariablesFromResult, GivesUnitsOnlyWhenSetAndMySqlTheGlobalCategory) {
  const QueryResult pg = result_of({"name", "value", "unit", "category"},
                                   {{"\"max_connections\"", "\"100\"", "null", "\"Connections\""},
                                    {"\"shared_buffers\"", "\"16384\"", "\"8kB\"", "\"Memory\""}});
  EXPECT_EQ(core::to_json_text(variables_from_result(EngineKind::kPostgres, pg, std::nullopt, 200)),
            R"([{"name":"max_connections","value":"100","unit":null,"category":"Connections"},)"
            R"({"name":"shared_buffers","value":"16384","unit":"8kB","category":"Memory"}])");
  // The MySQL result has only a name and a value, so the category is filled in as "global". The
  // search matches the value utf8mb4 without regard to case and drops max_connections, which holds
  // no such text.
  const QueryResult my = result_of({"Variable_name", "Value"},
                                   {{"\"character_set_server\"", "\"utf8mb4\""}, {"\"max_connections\"", "\"151\""}});
  EXPECT_EQ(core::to_json_text(variables_from_result(EngineKind::kMySql, my, "UTF8MB4", 200)),
            R"([{"name":"character_set_server","value":"utf8mb4","unit":null,"category":"global"}])");
  const QueryResult ora = result_of({"NAME", "VALUE", "DISPLAY_VALUE", "CATEGORY"},
                                    {{"\"sga_target\"", "\"1073741824\"", "null", "\"Target size\""}});
  // For Oracle the shown value comes from DISPLAY_VALUE. A NULL there gives an empty string, and
  // the number in VALUE is not used instead.
  EXPECT_EQ(variables_from_result(EngineKind::kOracle, ora, std::nullopt, 200)[0].value, "");
}

TEST(LocksFromResult, ReadsStatusesAndFallsBackToUnknownLockTypes) {
  // There is no lock type column, so the type falls back to "UNKNOWN", while the missing relation
  // and query become null. The session ids come from thread_id and wait_thread_id and turn from
  // numbers into text.
  const QueryResult my = result_of({"db_name", "lock_mode", "lock_status", "thread_id", "wait_thread_id"},
                                   {{"\"shop\"", "\"X\"", "\"granted\"", "41", "null"},
                                    {"\"shop\"", "\"X\"", "\"WAITING\"", "42", "41"}});
  EXPECT_EQ(core::to_json_text(locks_from_result(EngineKind::kMySql, my, 200)),
            R"([{"lockType":"UNKNOWN","database":"shop","relation":null,"mode":"X","granted":true,"sessionId":"41",)"
            R"("waitSessionId":"","query":null},{"lockType":"UNKNOWN","database":"shop","relation":null,"mode":"X",)"
            R"("granted":false,"sessionId":"42","waitSessionId":"41","query":null}])");
  // PostgreSQL rows carry a granted column instead of a status: "t" counts as true and the number
  // 0 as false.
  const QueryResult pg = result_of({"LOCK_TYPE", "granted", "session_id", "wait_session_id"},
                                   {{"\"transactionid\"", "\"t\"", "\"5\"", "null"},
                                    {"\"relation\"", "0", "\"6\"", "\"5\""}});
  const auto locks = locks_from_result(EngineKind::kPostgres, pg, 1);
  // Two rows with a limit of 1 leave the first one only.
  ASSERT_EQ(locks.size(), 1U);
  EXPECT_TRUE(locks[0].granted);
  EXPECT_EQ(locks[0].wait_session_id, "");
  EXPECT_FALSE(locks_from_result(EngineKind::kPostgres, pg, 2)[1].granted);
}

// The ratio is hits divided by hits plus reads: 900 / (900 + 100) = 0.9. It is listed before the
// two counts it comes from.
TEST(Metrics, PostgresRatioNeedsBothBlockCountsAndMySqlMapsMayBeMissing) {
  const auto listed = [](const std::vector<ServerMetric>& metrics) {
    std::vector<std::string> out;
    for (const ServerMetric& m : metrics) out.push_back(m.key + "=" + core::to_json_text(m.value));
    return out;
  };
  const QueryResult pg = result_of({"uptime_secs", "blks_hit", "blks_read", "xact_commit"},
                                   {{"12.5", "900", "100", "\"7\""}});
  EXPECT_EQ(listed(metrics_from_row(EngineKind::kPostgres, pg)),
            (std::vector<std::string>{"uptime=12.5", "cache_hit_ratio=0.9", "blks_hit=900.0", "blks_read=100.0",
                                      "xact_commit=7.0"}));
  // With both counts at 0 the division has no meaning, so the ratio is left out and the counts
  // remain.
  const QueryResult zeros = result_of({"blks_hit", "blks_read"}, {{"0", "0"}});
  EXPECT_EQ(listed(metrics_from_row(EngineKind::kPostgres, zeros)),
            (std::vector<std::string>{"blks_hit=0.0", "blks_read=0.0"}));
  // Without blks_read even the hit count that is present is not listed; the two counts appear
  // together or not at all.
  EXPECT_EQ(listed(metrics_from_row(EngineKind::kPostgres, result_of({"blks_hit"}, {{"5"}}))),
            std::vector<std::string>{});

  // The first map holds the status values and the second the variables. Either may be empty, and
  // the other is still reported.
  EXPECT_EQ(listed(mysql_metrics({}, {{"max_connections", "151"}})), std::vector<std::string>{"max_connections=151.0"});
  // An uptime of 0 is listed but gives no qps, which would divide by zero. The value "x" is not a
  // number, so its metric is dropped.
  EXPECT_EQ(listed(mysql_metrics({{"Uptime", "0"}, {"Questions", "10"}, {"Threads_connected", "x"}}, {})),
            (std::vector<std::string>{"uptime=0.0", "questions=10.0"}));
  // qps is 10 questions over 4 seconds, 2.5. The text "inf" is read as a number and stays in the
  // list, but JSON has no infinity, so its value prints as null.
  EXPECT_EQ(listed(mysql_metrics({{"Uptime", "4"}, {"Questions", "10"}, {"Max_used_connections", "inf"}}, {})),
            (std::vector<std::string>{"uptime=4.0", "max_used_connections=null", "questions=10.0", "qps=2.5"}));
}

}  // namespace
}  // namespace quorvel::db::monitoring
