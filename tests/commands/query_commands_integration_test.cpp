// Saving, connecting, running and cancelling queries on an SQLite file over
// the real binary's stdio transport.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <set>

#include "core/json.hpp"
#include "support/quorvel_process.hpp"
#include "support/queued_cancels.hpp"
#include "support/sqlite_rows.hpp"
#include "support/temp_dir.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::QuorvelProcess;
using testing::sqlite_exec;
using testing::sqlite_rows;

// Drives the real program through QuorvelProcess and checks three places: its answers, the query
// history and the SQLite file itself, which is read without going through the program. The fixture
// puts the database file and the program's home in one temporary directory. A test saves a
// connection, connects with the returned id, then runs queries under that id. Progress arrives on
// a numbered channel, apart from the answers. The statement here counts over a recursion with no
// stopping condition, so a run of it has no result to return and ends through a time-out, a cancel
// or the end of the process.
constexpr std::string_view kEndless =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";

// Members are built in the order they are declared and destroyed in reverse, so `app` goes away
// before the directory it works in. `database` and `app` both read `home`, which therefore has to
// stay first.
class QueryCommands : public ::testing::Test {
 protected:
  // connect refuses a file that does not exist, so the database is prepared from outside the
  // program before a test body runs.
  void SetUp() override { sqlite_exec(database, "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT)"); }

  // Returns the id the program gave the connection. The path goes through a JSON dump so that
  // quotes or backslashes in it stay valid inside the request.
  std::string save_sqlite_connection(bool read_only) {
    const core::Json saved = app.ok(
        "save_connection",
        R"({"input":{"projectId":"p","name":"shop","dbType":"sqlite","host":"","port":0,"username":"","database":)" +
            core::Json(database.string()).dump() + R"(,"sslMode":"disable","pinned":false,"timeoutSecs":10,"readOnly":)" +
            (read_only ? "true" : "false") + "}}");
    return saved.at("id").get<std::string>();
  }

  // `extra` is spliced in as raw JSON after the SQL, so it must start with a comma, as in
  // `,"timeoutSecs":1`. `channel` is the number to pass to channel_messages or
  // next_channel_message to read this run's progress.
  std::string query_args(const std::string& id, std::string_view sql, const std::string& extra = "", int channel = 1) {
    return R"({"connectionId":")" + id + R"(","sql":)" + core::Json(std::string(sql)).dump() + extra +
           R"(,"onEvent":"__CHANNEL__:)" + std::to_string(channel) + R"("})";
  }

  testing::TempDir home;
  fs::path database = home.path() / "shop.sqlite";
  QuorvelProcess app{home.path()};
};

TEST_F(QueryCommands, SavesConnectsRunsWithProgressRecordsHistoryAndDisconnects) {
  const std::string id = save_sqlite_connection(false);
  // The version is whatever the linked SQLite is; its shape is the contract.
  const core::Json info = app.ok("connect", R"({"id":")" + id + R"("})");
  // An exact count: engine, engineLabel, majorVersion and version. A field added to the answer
  // fails here until the test is updated.
  EXPECT_EQ(info.size(), 4u) << info.dump();
  EXPECT_EQ(info.at("engine"), "sqlite");
  EXPECT_EQ(info.at("engineLabel"), "SQLite");
  const std::int64_t major = info.at("majorVersion").get<std::int64_t>();
  EXPECT_GT(major, 0);
  EXPECT_TRUE(info.at("version").get<std::string>().starts_with(std::to_string(major) + ".")) << info.dump();

  // A semicolon ends the INSERT, but only a line break separates the UPDATE from the SELECT. The
  // total of 3 in the progress messages shows that both count as boundaries.
  const core::Json result = app.ok(
      "execute_query",
      query_args(id, "INSERT INTO items (name) VALUES ('a'), ('b');\nUPDATE items SET name = 'c' WHERE id = 2\n"
                     "SELECT id, name FROM items ORDER BY id",
                 R"(,"requestId":"run-1","sessionTimeZone":{"name":"UTC"})", 7));
  // The answer describes the last statement. The UPDATE before it turned row 2 from 'b' into 'c',
  // so the rows also prove that the statements ran in order.
  EXPECT_EQ(result.at("columns"), core::parse_json(R"(["id","name"])"));
  EXPECT_EQ(result.at("rows"), core::parse_json(R"([[1,"a"],[2,"c"]])"));
  // Null because the last statement is a SELECT, even though the two before it changed rows.
  EXPECT_TRUE(result.at("rowsAffected").is_null());
  EXPECT_TRUE(result.at("isSelect").get<bool>());
  EXPECT_FALSE(result.at("truncated").get<bool>());
  EXPECT_FALSE(result.contains("sessionTimeZone"));

  const std::vector<core::Json> progress = app.channel_messages(7);
  // One message per statement, with `current` counting from 1. The preview leaves out the
  // semicolon that ended the statement.
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_EQ(progress[0], core::parse_json(
                             R"j({"type":"progress","current":1,"total":3,"preview":"INSERT INTO items (name) VALUES ('a'), ('b')","result":null})j"));
  EXPECT_EQ(progress[2].at("current"), 3);
  EXPECT_EQ(progress[2].at("preview"), "SELECT id, name FROM items ORDER BY id");

  const core::Json changed = app.ok("execute_query", query_args(id, "DELETE FROM items WHERE id = 1", R"(,"skipHistory":true)"));
  EXPECT_EQ(changed.at("rowsAffected"), 1);
  EXPECT_EQ(changed.at("rows"), core::Json::array());

  const core::Json history = app.ok("get_query_history", R"({"connectionId":")" + id + R"("})");
  // The batch of three statements makes one entry, and the DELETE makes none because it was sent
  // with skipHistory.
  ASSERT_EQ(history.size(), 1u);
  EXPECT_TRUE(history[0].at("success").get<bool>());
  EXPECT_TRUE(history[0].at("error").is_null());
  EXPECT_TRUE(history[0].at("sql").get<std::string>().starts_with("INSERT INTO items"));

  EXPECT_TRUE(app.ok("disconnect", R"({"id":")" + id + R"("})").is_null());
  // Disconnecting an id that was not connected succeeds with null as well, so callers need not
  // check first.
  EXPECT_TRUE(app.ok("disconnect", R"({"id":"never-connected"})").is_null());
  EXPECT_EQ(app.err("execute_query", query_args(id, "SELECT 1")), "Not connected");
}

TEST_F(QueryCommands, HistoryAnsweredBeforeAKillSurvivesIt) {
  const std::string id = save_sqlite_connection(false);
  app.ok("connect", R"({"id":")" + id + R"("})");
  // Many runs in flight, each writing its history row; the process is
  // killed once the first half have been answered, while others still write.
  // Only the rows near the kill can be lost, so more runs before it would
  // add time, not chances.
  std::vector<int> calls;
  // send_call does not wait for an answer, so all 40 calls are sent before the first answer is
  // read.
  for (int i = 0; i < 40; ++i) {
    calls.push_back(app.send_call("execute_query", query_args(id, "SELECT " + std::to_string(i))));
  }
  std::set<std::string> answered;
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(app.answer(calls[static_cast<std::size_t>(i)]).ok) << i;
    answered.insert("SELECT " + std::to_string(i));
  }
  // SIGKILL cannot be caught, so the process gets no chance to flush or close its store on the way
  // out.
  ASSERT_EQ(::kill(app.pid(), SIGKILL), 0);
  app.finish();

  // The same home directory makes the new process open the store that the killed one was writing.
  QuorvelProcess restarted{home.path()};
  std::set<std::string> kept;
  // At most 40 entries can exist, so a limit of 1000 cannot hide a lost one.
  for (const core::Json& entry : restarted.ok("get_query_history", R"({"limit":1000})")) {
    kept.insert(entry.at("sql").get<std::string>());
  }
  // Checked in one direction only: runs 20 to 39 may or may not have been stored before the kill.
  for (const std::string& sql : answered) EXPECT_TRUE(kept.contains(sql)) << sql;
  const fs::path store_file = restarted.data_dir() / "guest/quorvel.sqlite";
  EXPECT_EQ(sqlite_rows(store_file, "PRAGMA integrity_check"), std::vector<testing::Row>{{"ok"}});
}

TEST_F(QueryCommands, QueryPastItsTimeOutFailsAndIsRecorded) {
  const std::string id = save_sqlite_connection(false);
  app.ok("connect", R"({"id":")" + id + R"("})");
  EXPECT_EQ(app.err("execute_query", query_args(id, kEndless, R"(,"timeoutSecs":1)")), "Query error: Query timeout");
  const core::Json history = app.ok("get_query_history", "{}");
  ASSERT_EQ(history.size(), 1u);
  EXPECT_FALSE(history[0].at("success").get<bool>());
  // A failed run is recorded with duration 0, although this one ran for about a second before its
  // time-out.
  EXPECT_EQ(history[0].at("durationMs"), 0);
  EXPECT_EQ(history[0].at("error"), "Query error: Query timeout");
  // The connection still answers after the time-out, so the endless statement no longer holds it.
  EXPECT_EQ(app.ok("execute_query", query_args(id, "SELECT 5")).at("rows"), core::parse_json("[[5]]"));
}

TEST_F(QueryCommands, CancelBeforeAndDuringARunStopsIt) {
  const std::string id = save_sqlite_connection(false);
  app.ok("connect", R"({"id":")" + id + R"("})");

  // No run has this id yet. The cancel is remembered and applied to the next run that carries it;
  // otherwise that run would go on to its time-out and fail with a different message.
  EXPECT_TRUE(app.ok("cancel_query", R"({"requestId":"early"})").is_null());
  EXPECT_EQ(app.err("execute_query", query_args(id, kEndless, R"(,"requestId":"early")")), "Query error: Query cancelled");

  // Sent without waiting, since the answer comes only after the cancel. The 60 second time-out is
  // long enough that the cancel is what ends the run.
  const int run_id =
      app.send_call("execute_query", query_args(id, kEndless, R"(,"requestId":"late","timeoutSecs":60)", 9));
  // The progress message comes once the run is registered and starting.
  ASSERT_TRUE(app.next_channel_message(9).has_value());
  const int cancel_id = app.send_call("cancel_query", R"({"requestId":"late"})");
  const testing::CallAnswer run = app.answer(run_id);
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.value, "Query error: Query cancelled");
  const testing::CallAnswer cancel = app.answer(cancel_id);
  EXPECT_TRUE(cancel.ok);
  EXPECT_TRUE(cancel.value.is_null());

  // The statement stopped: the connection answers at once.
  EXPECT_EQ(app.ok("execute_query", query_args(id, "SELECT 6")).at("rows"), core::parse_json("[[6]]"));
}

// Every cancel reaches its call, however far back in the queue: the one
// connection is held while 300 calls queue behind it in one write (far more
// than the worker threads), then calls 40 to 160 are cancelled.
TEST_F(QueryCommands, CancelsReachCallsDeepInTheQueue) {
  const std::string id = save_sqlite_connection(false);
  app.ok("connect", R"({"id":")" + id + R"("})");
  // The gate query has no end and keeps the connection busy. The queued statement stops at x =
  // 1000, so a call that is not cancelled can finish by itself.
  const testing::QueuedCancelBurst burst{
      .connection_id = id,
      .gate_sql = std::string(kEndless),
      .call_sql = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000) "
                  "SELECT count(*) FROM c"};
  EXPECT_EQ(testing::run_queued_cancel_burst(app, burst), testing::every_cancel_landed(burst));
  EXPECT_EQ(app.ok("execute_query", query_args(id, "SELECT 6")).at("rows"), core::parse_json("[[6]]"));
}

TEST_F(QueryCommands, ReadOnlyConnectionRefusesWrites) {
  // Inserted from outside the program, because the connection under test refuses writes.
  sqlite_exec(database, "INSERT INTO items (name) VALUES ('x')");
  const std::string id = save_sqlite_connection(true);
  app.ok("connect", R"({"id":")" + id + R"("})");
  // The SELECT comes first, yet the whole batch is refused and the message names the UPDATE: one
  // write among the statements is enough.
  EXPECT_EQ(app.err("execute_query", query_args(id, "SELECT 1; UPDATE items SET name = 'y'")),
            "This connection is read-only, so UPDATE statements cannot run. Turn off read-only in the connection "
            "settings to allow it.");
  EXPECT_EQ(sqlite_rows(database, "SELECT name FROM items"), std::vector<testing::Row>{{"x"}});
  EXPECT_EQ(app.ok("execute_query", query_args(id, "SELECT name FROM items")).at("rows"), core::parse_json(R"([["x"]])"));
}

TEST_F(QueryCommands, ConnectionSettingsAreTestedAndRefusedClearly) {
  // Members shared by the calls below, without the outer braces, so that each call can append its
  // own database or URL.
  const std::string settings = R"("projectId":"p","name":"n","dbType":"sqlite","host":"","port":0,"username":"",)"
                               R"("sslMode":"disable","pinned":false,"timeoutSecs":5)";
  EXPECT_TRUE(app.ok("test_connection", R"({"input":{)" + settings + R"(,"database":)" +
                                        core::Json(database.string()).dump() + "}}")
                  .is_null());
  // The tail "→ :0" is the target written as host:port, here an empty host and port 0 from the
  // settings.
  EXPECT_EQ(app.err("test_connection", R"({"input":{)" + settings + R"(,"database":"/nowhere/x.db"}})"),
            "Connection error: The file /nowhere/x.db does not exist → :0");
  EXPECT_EQ(app.err("save_connection", R"({"input":{)" + settings + R"(,"database":"d","connectionUrl":"sqlite:///x"}})"),
            "Connection error: Esquema no soportado: sqlite. Usa postgres://, mysql://, mariadb://, oracle:// o "
            "sqlserver://");
  EXPECT_EQ(app.err("connect", R"({"id":"unknown"})"), "Store error: Query returned no rows");
}

TEST_F(QueryCommands, BrowsesAndEditsTheSqliteFile) {
  // Added so that the listing has to tell a view from a table.
  sqlite_exec(database, "CREATE VIEW named AS SELECT name FROM items");
  const std::string id = save_sqlite_connection(false);
  app.ok("connect", R"({"id":")" + id + R"("})");
  const std::string connection = R"("connectionId":")" + id + R"(")";
  EXPECT_EQ(app.ok("get_databases", "{" + connection + "}"), core::parse_json(R"(["main"])"));
  EXPECT_EQ(app.ok("get_tables", "{" + connection + R"(,"schema":"main"})"),
            core::parse_json(R"([{"name":"items","schema":"main","tableType":"BASE TABLE"},)"
                             R"({"name":"named","schema":"main","tableType":"VIEW"}])"));
  const core::Json structure = app.ok("get_table_structure", "{" + connection + R"(,"schema":"main","table":"items"})");
  // The table was declared without the AUTOINCREMENT keyword. SQLite fills in an INTEGER PRIMARY
  // KEY by itself when an insert leaves it out, and the structure reports that.
  EXPECT_EQ(structure.at("columns").at(0).at("isAutoIncrement"), true);
  app.ok("insert_row", "{" + connection + R"(,"table":{"schema":"main","name":"items"},"columns":["name"],"values":["z"]})");
  EXPECT_EQ(sqlite_rows(database, "SELECT name FROM items"), std::vector<testing::Row>{{"z"}});
}

// A file that cannot be opened reads as an empty string, so callers must rule out empty before
// comparing two results.
std::string file_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(QueryCommands, TypedPasswordIsKeptOnlyOnceTheConnectionOpened) {
  const std::string id = save_sqlite_connection(false);
  const fs::path vault = app.data_dir() / "guest" / "secrets.vault";
  const std::string before = file_bytes(vault);
  // Without this check, a missing vault would compare equal to itself below and the test would
  // prove nothing.
  ASSERT_FALSE(before.empty());

  const fs::path moved = home.path() / "moved.sqlite";
  // Moving the file away makes connect fail after the password was sent, which is the case where
  // the vault must stay as it was.
  fs::rename(database, moved);
  EXPECT_TRUE(app.err("connect", R"({"id":")" + id + R"(","password":"typed"})").ends_with(" does not exist"));
  EXPECT_EQ(file_bytes(vault), before);

  fs::rename(moved, database);
  app.ok("connect", R"({"id":")" + id + R"(","password":"typed"})");
  // The same call now opens the file, and the vault's bytes change. Comparing bytes means the test
  // needs no way to read the vault's contents.
  EXPECT_NE(file_bytes(vault), before);
}

}  // namespace
}  // namespace quorvel
