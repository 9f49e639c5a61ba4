// Saving, connecting, running and cancelling queries on an SQLite file over
// the real binary's stdio transport.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>

#include "core/json.hpp"
#include "support/quorvel_process.hpp"
#include "support/sqlite_rows.hpp"
#include "support/temp_dir.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::QuorvelProcess;
using testing::sqlite_exec;
using testing::sqlite_rows;

constexpr std::string_view kEndless =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";

class QueryCommands : public ::testing::Test {
 protected:
  void SetUp() override { sqlite_exec(database, "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT)"); }

  // The answer object of a call: {"id":..,"ok":..} or {"id":..,"err":..}.
  core::Json call(const std::string& command, const std::string& args) {
    return core::parse_json(app.call(next_id++, command, args));
  }

  core::Json ok(const std::string& command, const std::string& args) {
    core::Json answer = call(command, args);
    EXPECT_TRUE(answer.contains("ok")) << answer.dump();
    return answer.contains("ok") ? answer.at("ok") : core::Json();
  }

  std::string err(const std::string& command, const std::string& args) {
    core::Json answer = call(command, args);
    EXPECT_TRUE(answer.contains("err")) << answer.dump();
    return answer.contains("err") ? answer.at("err").get<std::string>() : std::string();
  }

  std::string save_sqlite_connection(bool read_only) {
    const core::Json saved = ok(
        "save_connection",
        R"({"input":{"projectId":"p","name":"shop","dbType":"sqlite","host":"","port":0,"username":"","database":)" +
            core::Json(database.string()).dump() + R"(,"sslMode":"disable","pinned":false,"timeoutSecs":10,"readOnly":)" +
            (read_only ? "true" : "false") + "}}");
    return saved.at("id").get<std::string>();
  }

  std::string query_args(const std::string& id, std::string_view sql, const std::string& extra = "", int channel = 1) {
    return R"({"connectionId":")" + id + R"(","sql":)" + core::Json(std::string(sql)).dump() + extra +
           R"(,"onEvent":"__CHANNEL__:)" + std::to_string(channel) + R"("})";
  }

  // The channel messages received so far on `channel`.
  std::vector<core::Json> channel_messages(int channel) {
    std::vector<core::Json> messages;
    for (const std::string& line : app.take_other_lines()) {
      core::Json parsed = core::parse_json(line);
      if (parsed.contains("channel") && parsed.at("channel") == channel) messages.push_back(parsed.at("message"));
    }
    return messages;
  }

  // Waits for the answer to call `id` sent earlier with send_line.
  core::Json answer_of(int id, std::vector<std::string>& seen) {
    const std::string prefix = "{\"id\":" + std::to_string(id) + ",";
    for (const std::string& line : seen) {
      if (line.starts_with(prefix)) return core::parse_json(line);
    }
    while (auto line = app.read_line()) {
      if (line->starts_with(prefix)) return core::parse_json(*line);
      seen.push_back(*line);
    }
    ADD_FAILURE() << "no answer to call " << id;
    return core::Json();
  }

  testing::TempDir home;
  fs::path database = home.path() / "shop.sqlite";
  QuorvelProcess app{home.path()};
  int next_id = 1;
};

TEST_F(QueryCommands, SavesConnectsRunsWithProgressRecordsHistoryAndDisconnects) {
  const std::string id = save_sqlite_connection(false);
  EXPECT_EQ(ok("connect", R"({"id":")" + id + R"("})"),
            core::parse_json(R"({"engine":"sqlite","engineLabel":"SQLite","version":"3.40.1","majorVersion":3})"));

  const core::Json result = ok(
      "execute_query",
      query_args(id, "INSERT INTO items (name) VALUES ('a'), ('b');\nUPDATE items SET name = 'c' WHERE id = 2\n"
                     "SELECT id, name FROM items ORDER BY id",
                 R"(,"requestId":"run-1","sessionTimeZone":{"name":"UTC"})", 7));
  EXPECT_EQ(result.at("columns"), core::parse_json(R"(["id","name"])"));
  EXPECT_EQ(result.at("rows"), core::parse_json(R"([[1,"a"],[2,"c"]])"));
  EXPECT_TRUE(result.at("rowsAffected").is_null());
  EXPECT_TRUE(result.at("isSelect").get<bool>());
  EXPECT_FALSE(result.at("truncated").get<bool>());
  EXPECT_FALSE(result.contains("sessionTimeZone"));

  const std::vector<core::Json> progress = channel_messages(7);
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_EQ(progress[0], core::parse_json(
                             R"j({"type":"progress","current":1,"total":3,"preview":"INSERT INTO items (name) VALUES ('a'), ('b')","result":null})j"));
  EXPECT_EQ(progress[2].at("current"), 3);
  EXPECT_EQ(progress[2].at("preview"), "SELECT id, name FROM items ORDER BY id");

  const core::Json changed = ok("execute_query", query_args(id, "DELETE FROM items WHERE id = 1", R"(,"skipHistory":true)"));
  EXPECT_EQ(changed.at("rowsAffected"), 1);
  EXPECT_EQ(changed.at("rows"), core::Json::array());

  const core::Json history = ok("get_query_history", R"({"connectionId":")" + id + R"("})");
  ASSERT_EQ(history.size(), 1u);
  EXPECT_TRUE(history[0].at("success").get<bool>());
  EXPECT_TRUE(history[0].at("error").is_null());
  EXPECT_TRUE(history[0].at("sql").get<std::string>().starts_with("INSERT INTO items"));

  EXPECT_TRUE(ok("disconnect", R"({"id":")" + id + R"("})").is_null());
  EXPECT_TRUE(ok("disconnect", R"({"id":"never-connected"})").is_null());
  EXPECT_EQ(err("execute_query", query_args(id, "SELECT 1")), "Not connected");
}

TEST_F(QueryCommands, QueryPastItsTimeOutFailsAndIsRecorded) {
  const std::string id = save_sqlite_connection(false);
  ok("connect", R"({"id":")" + id + R"("})");
  EXPECT_EQ(err("execute_query", query_args(id, kEndless, R"(,"timeoutSecs":1)")), "Query error: Query timeout");
  const core::Json history = ok("get_query_history", "{}");
  ASSERT_EQ(history.size(), 1u);
  EXPECT_FALSE(history[0].at("success").get<bool>());
  EXPECT_EQ(history[0].at("durationMs"), 0);
  EXPECT_EQ(history[0].at("error"), "Query error: Query timeout");
  EXPECT_EQ(ok("execute_query", query_args(id, "SELECT 5")).at("rows"), core::parse_json("[[5]]"));
}

TEST_F(QueryCommands, CancelBeforeAndDuringARunStopsIt) {
  const std::string id = save_sqlite_connection(false);
  ok("connect", R"({"id":")" + id + R"("})");

  EXPECT_TRUE(ok("cancel_query", R"({"requestId":"early"})").is_null());
  EXPECT_EQ(err("execute_query", query_args(id, kEndless, R"(,"requestId":"early")")), "Query error: Query cancelled");

  const int run_id = next_id++;
  app.send_line("{\"id\":" + std::to_string(run_id) + R"(,"cmd":"execute_query","args":)" +
                query_args(id, kEndless, R"(,"requestId":"late","timeoutSecs":60)", 9) + "}");
  // The progress message comes once the run is registered and starting.
  std::vector<std::string> seen;
  while (true) {
    const auto line = app.read_line();
    ASSERT_TRUE(line.has_value());
    if (line->starts_with(R"({"channel":9)")) break;
    seen.push_back(*line);
  }
  const int cancel_id = next_id++;
  app.send_line("{\"id\":" + std::to_string(cancel_id) + R"(,"cmd":"cancel_query","args":{"requestId":"late"}})");
  EXPECT_EQ(answer_of(run_id, seen).at("err"), "Query error: Query cancelled");
  EXPECT_TRUE(answer_of(cancel_id, seen).at("ok").is_null());

  // The statement stopped: the connection answers at once.
  EXPECT_EQ(ok("execute_query", query_args(id, "SELECT 6")).at("rows"), core::parse_json("[[6]]"));
}

TEST_F(QueryCommands, ReadOnlyConnectionRefusesWrites) {
  sqlite_exec(database, "INSERT INTO items (name) VALUES ('x')");
  const std::string id = save_sqlite_connection(true);
  ok("connect", R"({"id":")" + id + R"("})");
  EXPECT_EQ(err("execute_query", query_args(id, "SELECT 1; UPDATE items SET name = 'y'")),
            "This connection is read-only, so UPDATE statements cannot run. Turn off read-only in the connection "
            "settings to allow it.");
  EXPECT_EQ(sqlite_rows(database, "SELECT name FROM items"), std::vector<testing::Row>{{"x"}});
  EXPECT_EQ(ok("execute_query", query_args(id, "SELECT name FROM items")).at("rows"), core::parse_json(R"([["x"]])"));
}

TEST_F(QueryCommands, ConnectionSettingsAreTestedAndRefusedClearly) {
  const std::string settings = R"("projectId":"p","name":"n","dbType":"sqlite","host":"","port":0,"username":"",)"
                               R"("sslMode":"disable","pinned":false,"timeoutSecs":5)";
  EXPECT_TRUE(ok("test_connection", R"({"input":{)" + settings + R"(,"database":)" +
                                        core::Json(database.string()).dump() + "}}")
                  .is_null());
  EXPECT_EQ(err("test_connection", R"({"input":{)" + settings + R"(,"database":"/nowhere/x.db"}})"),
            "Connection error: The file /nowhere/x.db does not exist → :0");
  EXPECT_EQ(err("save_connection", R"({"input":{)" + settings + R"(,"database":"d","connectionUrl":"sqlite:///x"}})"),
            "Connection error: Esquema no soportado: sqlite. Usa postgres://, mysql://, mariadb://, oracle:// o "
            "sqlserver://");
  EXPECT_EQ(err("connect", R"({"id":"unknown"})"), "Store error: Query returned no rows");
}

TEST_F(QueryCommands, BrowsesAndEditsTheSqliteFile) {
  sqlite_exec(database, "CREATE VIEW named AS SELECT name FROM items");
  const std::string id = save_sqlite_connection(false);
  ok("connect", R"({"id":")" + id + R"("})");
  const std::string connection = R"("connectionId":")" + id + R"(")";
  EXPECT_EQ(ok("get_databases", "{" + connection + "}"), core::parse_json(R"(["main"])"));
  EXPECT_EQ(ok("get_tables", "{" + connection + R"(,"schema":"main"})"),
            core::parse_json(R"([{"name":"items","schema":"main","tableType":"BASE TABLE"},)"
                             R"({"name":"named","schema":"main","tableType":"VIEW"}])"));
  const core::Json structure = ok("get_table_structure", "{" + connection + R"(,"schema":"main","table":"items"})");
  EXPECT_EQ(structure.at("columns").at(0).at("isAutoIncrement"), true);
  ok("insert_row", "{" + connection + R"(,"table":{"schema":"main","name":"items"},"columns":["name"],"values":["z"]})");
  EXPECT_EQ(sqlite_rows(database, "SELECT name FROM items"), std::vector<testing::Row>{{"z"}});
}

std::string file_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(QueryCommands, TypedPasswordIsKeptOnlyOnceTheConnectionOpened) {
  const std::string id = save_sqlite_connection(false);
  const fs::path vault = home.path() / "data" / "com.tamberworks.quorvel" / "guest" / "secrets.vault";
  const std::string before = file_bytes(vault);
  ASSERT_FALSE(before.empty());

  const fs::path moved = home.path() / "moved.sqlite";
  fs::rename(database, moved);
  EXPECT_TRUE(err("connect", R"({"id":")" + id + R"(","password":"typed"})").ends_with(" does not exist"));
  EXPECT_EQ(file_bytes(vault), before);

  fs::rename(moved, database);
  ok("connect", R"({"id":")" + id + R"(","password":"typed"})");
  EXPECT_NE(file_bytes(vault), before);
}

}  // namespace
}  // namespace quorvel
