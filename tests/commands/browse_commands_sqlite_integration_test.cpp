// Browsing, paging, row edits, change sets and scripts through the real
// commands on an SQLite file: the engine every build has.

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <string>

#include "support/command_harness.hpp"
#include "support/sqlite_rows.hpp"

namespace quorvel::commands {
namespace {

using core::Json;

constexpr std::string_view kSchema = R"(
CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT NOT NULL, email TEXT UNIQUE, city TEXT);
CREATE TABLE orders (id INTEGER PRIMARY KEY, customer_id INTEGER REFERENCES customers(id) ON DELETE CASCADE,
                     total REAL DEFAULT 0, note TEXT);
CREATE INDEX ix_orders_customer ON orders(customer_id);
CREATE VIEW big_orders AS SELECT * FROM orders WHERE total > 100;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 25)
INSERT INTO customers (id, name, email, city) SELECT i, 'c' || printf('%02d', i), 'c' || i || '@x.test',
  CASE WHEN i % 2 = 0 THEN 'Lyon' ELSE 'Oslo' END FROM n;
INSERT INTO orders (customer_id, total, note) VALUES (1, 50, 'a'), (1, 150, 'b'), (2, 300, NULL);
)";

class SqliteCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    file = (harness.folder() / "shop.db").string();
    testing::sqlite_exec(file, kSchema);
    open("c1", false);
  }

  void open(const std::string& id, bool read_only) {
    harness.open_connection(db::ConnectionInput{.id = id, .name = id, .db_type = db::DbType::kSqlite,
                                                .database = file, .timeout_secs = 5, .read_only = read_only});
  }

  std::vector<testing::Row> rows(std::string_view sql) { return testing::sqlite_rows(file, sql); }

  testing::CommandHarness harness;
  std::string file;
};

TEST_F(SqliteCommands, BrowsesTheSchema) {
  EXPECT_EQ(harness.ok("get_current_database", R"({"connectionId":"c1"})"), "main");
  EXPECT_EQ(harness.ok("get_databases", R"({"connectionId":"c1"})"), Json::parse(R"(["main"])"));
  EXPECT_EQ(harness.ok("get_schemas", R"({"connectionId":"c1","database":"anything"})"),
            Json::parse(R"([{"name":"main"}])"));
  EXPECT_EQ(harness.ok("get_tables", R"({"connectionId":"c1","schema":"main"})"),
            Json::parse(R"([{"name":"big_orders","schema":"main","tableType":"VIEW"},)"
                        R"({"name":"customers","schema":"main","tableType":"BASE TABLE"},)"
                        R"({"name":"orders","schema":"main","tableType":"BASE TABLE"}])"));
  const Json columns = harness.ok("get_columns", R"({"connectionId":"c1","schema":"main","table":"customers"})");
  ASSERT_EQ(columns.size(), 4U);
  EXPECT_EQ(columns[0], Json::parse(R"({"name":"id","dataType":"INTEGER","isNullable":false,"isPrimaryKey":true,)"
                                    R"("isAutoIncrement":true,"defaultValue":null})"));
  const Json orders = harness.ok("get_table_structure", R"({"connectionId":"c1","schema":"main","table":"orders"})");
  EXPECT_EQ(orders["foreignKeys"][0]["referencedTable"], "customers");
  EXPECT_EQ(orders["foreignKeys"][0]["onDelete"], "CASCADE");
  EXPECT_EQ(orders["indexes"][0]["name"], "ix_orders_customer");
  EXPECT_TRUE(orders["comment"].is_null());

  const Json batch = harness.ok("get_table_structures_batch",
                                R"({"connectionId":"c1","schema":"main","tables":["orders","customers","orders"]})");
  ASSERT_EQ(batch.size(), 2U);
  EXPECT_EQ(batch["orders"], orders);
  EXPECT_EQ(batch["customers"]["keys"][0]["keyType"], "PRIMARY KEY");
  EXPECT_EQ(harness.ok("get_table_structures_batch", R"({"connectionId":"c1","schema":"main","tables":[]})"),
            Json::object());
  EXPECT_EQ(harness.ok("get_connection_engine_info", R"({"connectionId":"c1"})")["engine"], "sqlite");
  for (const char* command : {"get_connection_engine_info", "get_databases", "get_current_database"}) {
    EXPECT_EQ(harness.err(command, R"({"connectionId":"nope"})"), "Not connected");
  }
}

TEST_F(SqliteCommands, PagesWithFilterOrderAndOffsetPastTheEnd) {
  const Json page = harness.ok("fetch_table_page", R"({"connectionId":"c1","table":{"schema":"main","name":"customers"},)"
                                                   R"("offset":1,"limit":3,"filter":"city = 'Lyon' or id = 1",)"
                                                   R"("orderBy":"name desc"})");
  EXPECT_EQ(page["columns"], Json::parse(R"(["id","name","email","city"])"));
  EXPECT_EQ(page["totalCount"], 13);  // twelve even ids and id 1
  ASSERT_EQ(page["rows"].size(), 3U);
  EXPECT_EQ(page["rows"][0][1], "c22");
  EXPECT_EQ(page["offset"], 1);
  EXPECT_EQ(page["limit"], 3);

  const Json past = harness.ok("fetch_table_page", R"({"connectionId":"c1","table":["main","customers"],)"
                                                   R"("offset":500,"limit":50,"filter":"  "})");
  EXPECT_EQ(past["rows"], Json::array());
  EXPECT_EQ(past["columns"].size(), 4U);
  EXPECT_EQ(past["totalCount"], 25);

  const Json clamped = harness.ok("fetch_table_page", R"({"connectionId":"c1","table":["main","customers"],)"
                                                      R"("offset":0,"limit":0})");
  EXPECT_EQ(clamped["rows"].size(), 1U);
  EXPECT_EQ(clamped["limit"], 1);

  EXPECT_EQ(harness.err("fetch_table_page", R"({"connectionId":"c1","table":["main","customers"],"offset":0,)"
                                            R"("limit":5,"filter":"1=1) union select 1,2,3,4 from (select 1"})"),
            "Query error: Filter clauses must have balanced parentheses");
  EXPECT_EQ(harness.err("fetch_table_page", R"({"connectionId":"c1","table":["main","customers"],"offset":0,)"
                                            R"("limit":5,"orderBy":"id; delete from customers"})"),
            "Query error: Filter clauses cannot contain comments or statement separators");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM customers")[0][0], "25");
  EXPECT_TRUE(harness.err("fetch_table_page", R"({"connectionId":"c1","table":["main","customers"],"offset":-1,)"
                                              R"("limit":5})")
                  .starts_with("invalid args `offset` for command `fetch_table_page`"));
}

TEST_F(SqliteCommands, InsertsUpdatesAndDeletesRows) {
  EXPECT_EQ(harness.ok("insert_row", R"({"connectionId":"c1","table":["main","customers"],"columns":["id","name","city"],)"
                                     R"("values":[100,"O'Brien; --",null]})"),
            1);
  EXPECT_EQ(rows("SELECT name, city IS NULL FROM customers WHERE id = 100"),
            (std::vector<testing::Row>{{"O'Brien; --", "1"}}));
  EXPECT_EQ(harness.ok("update_cell", R"({"connectionId":"c1","table":["main","customers"],"pkColumn":"id",)"
                                      R"("pkValue":100,"column":"city","value":"Bergen"})"),
            1);
  EXPECT_EQ(harness.ok("update_cell", R"({"connectionId":"c1","table":["main","customers"],"pkColumn":"id",)"
                                      R"("pkValue":null,"column":"city","value":"x"})"),
            0);
  // A key column that is not unique would change thirteen rows: refused, and
  // nothing changes.
  EXPECT_TRUE(harness.err("update_cell", R"({"connectionId":"c1","table":["main","customers"],"pkColumn":"city",)"
                                         R"("pkValue":"Oslo","column":"name","value":"same"})")
                  .starts_with("Query error: The edit would have changed 13 rows instead of at most 1"));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM customers WHERE name = 'same'")[0][0], "0");
  EXPECT_EQ(harness.ok("delete_rows", R"({"connectionId":"c1","table":["main","customers"],"pkColumn":"id",)"
                                      R"("pkValues":[24,25,999]})"),
            2);
  EXPECT_EQ(harness.ok("delete_rows", R"({"connectionId":"c1","table":["main","customers"],"pkColumn":"id",)"
                                      R"("pkValues":[]})"),
            0);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM customers")[0][0], "24");
  EXPECT_EQ(harness.err("insert_row", R"({"connectionId":"c1","table":["main","customers"],"columns":["nope"],)"
                                      R"("values":[1]})"),
            "Query error: table main.customers has no column named nope");
}

TEST_F(SqliteCommands, RowEditsRefuseKeysAndColumnsTheTableDoesNotHave) {
  // SQLite would read an unknown "nope" as the string 'nope': the first
  // edit below would match every row.
  struct Case {
    std::string command;
    std::string args;
    std::string error;
  };
  const std::string customers = R"("connectionId":"c1","table":["main","customers"])";
  const auto change_set = [&](std::string_view key, std::string_view updates, std::string_view deletes) {
    return R"({"request":{)" + customers + R"(,"pkColumn":")" + std::string(key) + R"(","updates":)" +
           std::string(updates) + R"(,"deletes":)" + std::string(deletes) + R"(,"inserts":[]}})";
  };
  for (const Case& c : std::initializer_list<Case>{
           {"update_cell", "{" + customers + R"(,"pkColumn":"nope","pkValue":"nope","column":"city","value":"x"})",
            R"(Query error: The table "main.customers" has no column "nope".)"},
           {"update_cell", "{" + customers + R"(,"pkColumn":"id","pkValue":1,"column":"City ","value":"x"})",
            R"(Query error: The table "main.customers" has no column "City ".)"},
           {"delete_rows", "{" + customers + R"(,"pkColumn":"nope","pkValues":["nope"]})",
            R"(Query error: The table "main.customers" has no column "nope".)"},
           {"update_cell", R"({"connectionId":"c1","table":["main","nope"],"pkColumn":"id","pkValue":1,)"
                           R"("column":"city","value":"x"})",
            "Query error: no such table: main.nope"},
           {"preview_dml_changes", change_set("", "[]", "[1]"),
            R"(Query error: The table "main.customers" has no column "".)"},
           {"apply_dml_changes", change_set("id", R"([{"pkValue":1,"changes":{"town":"x"}}])", "[]"),
            R"(Query error: The table "main.customers" has no column "town".)"},
       }) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(harness.err(c.command, c.args), c.error);
  }
  EXPECT_EQ(rows("SELECT COUNT(*), COUNT(DISTINCT city) FROM customers"), (std::vector<testing::Row>{{"25", "2"}}));
}

TEST_F(SqliteCommands, ChangeSetsPreviewLiteralsAndApplyAllOrNothing) {
  const std::string request =
      R"({"request":{"connectionId":"c1","table":{"schema":"main","name":"customers"},"pkColumn":"id",)"
      R"("updates":[{"pkValue":1,"changes":{"city":"it's"}},{"pkValue":2,"changes":{}}],"deletes":[3,4],)"
      R"("inserts":[{"values":{"name":"new","city":""}}]}})";
  const Json expected = Json::parse(
      R"~({"statements":["UPDATE \"main\".\"customers\" SET \"city\" = 'it''s' WHERE \"id\" = 1",)~"
      R"~("DELETE FROM \"main\".\"customers\" WHERE \"id\" IN (3, 4)",)~"
      R"~("INSERT INTO \"main\".\"customers\" (\"id\", \"name\", \"email\", \"city\") VALUES (NULL, 'new', NULL, '')"]})~");
  EXPECT_EQ(harness.ok("preview_dml_changes", request), expected);
  EXPECT_EQ(rows("SELECT city FROM customers WHERE id = 1")[0][0], "Oslo");
  EXPECT_EQ(harness.ok("apply_dml_changes", request), expected);
  EXPECT_EQ(rows("SELECT city FROM customers WHERE id = 1")[0][0], "it's");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM customers")[0][0], "24");

  // The third statement fails (NOT NULL): the first two are undone.
  const std::string failing =
      R"({"request":{"connectionId":"c1","table":["main","customers"],"pkColumn":"id",)"
      R"("updates":[{"pkValue":5,"changes":{"city":"A"}},{"pkValue":6,"changes":{"city":"B"}},)"
      R"({"pkValue":7,"changes":{"name":null}}],"deletes":[8],"inserts":[]}})";
  EXPECT_EQ(harness.err("apply_dml_changes", failing), "Query error: NOT NULL constraint failed: customers.name");
  EXPECT_EQ(rows("SELECT city FROM customers WHERE id IN (5, 6, 8) ORDER BY id"),
            (std::vector<testing::Row>{{"Oslo"}, {"Lyon"}, {"Lyon"}}));

  // A key that matches no row any more: the change set is undone and says so.
  const std::string stale =
      R"({"request":{"connectionId":"c1","table":["main","customers"],"pkColumn":"id",)"
      R"("updates":[{"pkValue":9,"changes":{"city":"A"}},{"pkValue":3,"changes":{"city":"gone"}}],)"
      R"("deletes":[],"inserts":[]}})";
  EXPECT_TRUE(harness.err("apply_dml_changes", stale)
                  .starts_with(R"(Query error: The UPDATE of the row whose "id" is 3 changed 0 rows instead of 1)"));
  EXPECT_EQ(rows("SELECT city FROM customers WHERE id = 9")[0][0], "Oslo");
  EXPECT_EQ(harness.err("apply_dml_changes", R"({"request":{"connectionId":"c1","table":["main","customers"],)"
                                             R"("pkColumn":"id","updates":[],"inserts":[]}})"),
            "invalid args `request` for command `apply_dml_changes`: missing field `deletes`");
}

TEST_F(SqliteCommands, ReadOnlyConnectionPreviewsButRefusesToWrite) {
  open("ro", true);
  const std::string request = R"({"request":{"connectionId":"ro","table":["main","customers"],"pkColumn":"id",)"
                              R"("updates":[{"pkValue":1,"changes":{"city":"X"}}],"deletes":[],"inserts":[]}})";
  EXPECT_EQ(harness.ok("preview_dml_changes", request)["statements"].size(), 1U);
  const auto refusal = [](std::string_view what) {
    return "This connection is read-only, so " + std::string(what) +
           " cannot run. Turn off read-only in the connection settings to allow it.";
  };
  EXPECT_EQ(harness.err("apply_dml_changes", request), refusal("applying row changes"));
  EXPECT_EQ(harness.err("insert_row", R"({"connectionId":"ro","table":["main","customers"],"columns":["name"],)"
                                      R"("values":["x"]})"),
            refusal("inserting rows"));
  EXPECT_EQ(harness.err("update_cell", R"({"connectionId":"ro","table":["main","customers"],"pkColumn":"id",)"
                                       R"("pkValue":1,"column":"city","value":"x"})"),
            refusal("editing rows"));
  EXPECT_EQ(harness.err("delete_rows", R"({"connectionId":"ro","table":["main","customers"],"pkColumn":"id",)"
                                       R"("pkValues":[1]})"),
            refusal("deleting rows"));
  // The page statements pass the read-only guard too.
  EXPECT_EQ(harness.err("fetch_table_page", R"~({"connectionId":"ro","table":["main","customers"],"offset":0,)~"
                                            R"~("limit":5,"filter":"random() > setval('s', 1)"})~"),
            refusal("the function setval"));
  EXPECT_EQ(harness.ok("fetch_table_page", R"({"connectionId":"ro","table":["main","customers"],"offset":0,)"
                                           R"("limit":5})")["totalCount"],
            25);
  EXPECT_EQ(rows("SELECT city FROM customers WHERE id = 1")[0][0], "Oslo");
}

class SqliteScripts : public SqliteCommands {
 protected:
  std::string script(std::string_view text) {
    const auto path = harness.folder() / "script.sql";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path.string();
  }
  Json run(std::string_view text, bool stop_on_error, bool wrap, std::uint32_t channel) {
    return harness.ok("execute_sql_script",
                      Json{{"request",
                            {{"connectionId", "c1"},
                             {"filePath", script(text)},
                             {"stopOnError", stop_on_error},
                             {"wrapInTransaction", wrap}}},
                           {"onEvent", "__CHANNEL__:" + std::to_string(channel)}}
                          .dump());
  }
};

constexpr std::string_view kThreeStatements =
    "\xEF\xBB\xBFINSERT INTO customers (id, name) VALUES (201, 'x');\n"
    "INSERT INTO nowhere VALUES (1);\n"
    "UPDATE customers SET city = 'Z' WHERE id IN (1, 2);\n";

TEST_F(SqliteScripts, StopsAtTheFirstFailure) {
  const Json summary = run(kThreeStatements, true, false, 7);
  EXPECT_EQ(summary["totalStatements"], 3);
  EXPECT_EQ(summary["executed"], 1);
  EXPECT_EQ(summary["rowsAffected"], 1);
  EXPECT_EQ(summary["failedAt"], 2);
  EXPECT_TRUE(summary["error"].get<std::string>().starts_with(
      "Statement 2 of 3 failed (1 already applied).\n--- SQL ---\nINSERT INTO nowhere VALUES (1)\n--- Error ---\n"
      "no such table: nowhere"));
  const auto messages = harness.channel_messages(7);
  ASSERT_EQ(messages.size(), 4U);  // SQLite announces all three first
  EXPECT_EQ(messages[0], Json::parse(R"~({"type":"progress","current":1,"total":3,)~"
                                     R"~("preview":"INSERT INTO customers (id, name) VALUES (201, 'x')","result":null})~"));
  EXPECT_EQ(messages[3]["type"], "done");
  EXPECT_EQ(messages[3]["result"], summary);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM customers WHERE id = 201")[0][0], "1");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM customers WHERE city = 'Z'")[0][0], "0");
}

TEST_F(SqliteScripts, ContinuesPastFailures) {
  const Json summary = run(kThreeStatements, false, false, 8);
  EXPECT_EQ(summary["executed"], 2);
  EXPECT_EQ(summary["rowsAffected"], 3);
  EXPECT_TRUE(summary["failedAt"].is_null());
  EXPECT_TRUE(summary["error"].is_null());
  EXPECT_EQ(rows("SELECT COUNT(*) FROM customers WHERE city = 'Z'")[0][0], "2");
}

TEST_F(SqliteScripts, OneTransactionLeavesNothingBehind) {
  const Json failed = run(kThreeStatements, true, true, 9);
  EXPECT_EQ(failed["executed"], 0);
  EXPECT_EQ(failed["rowsAffected"], 0);
  EXPECT_EQ(failed["failedAt"], 2);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM customers WHERE id = 201")[0][0], "0");
  EXPECT_EQ(harness.channel_messages(9).size(), 4U);

  const Json committed = run("INSERT INTO customers (id, name) VALUES (301, 'y'); DELETE FROM orders;", true, true, 10);
  EXPECT_EQ(committed["executed"], 2);
  EXPECT_EQ(committed["failedAt"], nullptr);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM orders")[0][0], "0");

  const Json empty = run("-- nothing\n", true, false, 11);
  EXPECT_EQ(empty["totalStatements"], 0);
  EXPECT_EQ(harness.channel_messages(11).size(), 1U);
}

TEST_F(SqliteScripts, ALongScriptReportsItsFirstStatementsEachAndItsLast) {
  std::string text;
  for (int i = 1; i <= 1000; ++i) text += "INSERT INTO customers (id, name) VALUES (" + std::to_string(1000 + i) + ", 'p');\n";
  EXPECT_EQ(run(text, true, true, 15)["executed"], 1000);
  const auto messages = harness.channel_messages(15);
  ASSERT_GE(messages.size(), 102U);
  ASSERT_LE(messages.size(), 1001U);
  for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ(messages[i]["current"], i + 1);
  for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
    EXPECT_LT(messages[i - 1]["current"], messages[i]["current"]);
    EXPECT_EQ(messages[i]["total"], 1000);
  }
  EXPECT_EQ(messages[messages.size() - 2]["current"], 1000);
  EXPECT_EQ(messages[messages.size() - 2]["preview"], "INSERT INTO customers (id, name) VALUES (2000, 'p')");
  EXPECT_EQ(messages.back()["type"], "done");
}

// A foreign key checked at COMMIT refuses the transaction: the run ends like
// one whose statement failed, at the last statement, and nothing stays.
TEST_F(SqliteScripts, ARefusedCommitEndsTheRunInTheSummary) {
  const Json summary = run(
      "CREATE TABLE notes (id INTEGER PRIMARY KEY,\n  customer_id INTEGER REFERENCES customers(id) DEFERRABLE INITIALLY "
      "DEFERRED);\nINSERT INTO notes VALUES (1, 999);\n",
      true, true, 13);
  EXPECT_EQ(summary["totalStatements"], 2);
  EXPECT_EQ(summary["executed"], 0);
  EXPECT_EQ(summary["rowsAffected"], 0);
  EXPECT_EQ(summary["failedAt"], 2);
  EXPECT_EQ(summary["error"],
            "Statement 2 of 2 failed (1 already applied).\n--- SQL ---\nINSERT INTO notes VALUES (1, 999)\n"
            "--- Error ---\nFOREIGN KEY constraint failed");
  const auto messages = harness.channel_messages(13);
  ASSERT_EQ(messages.size(), 3U);
  EXPECT_EQ(messages[1]["current"], 2);
  EXPECT_EQ(messages[2], (Json{{"type", "done"}, {"current", nullptr}, {"total", nullptr}, {"preview", nullptr},
                               {"result", summary}}));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM sqlite_master WHERE name = 'notes'")[0][0], "0");

  // The connection is out of the transaction: the next script commits.
  EXPECT_EQ(run("INSERT INTO customers (id, name) VALUES (401, 'z');", true, true, 14)["executed"], 1);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM customers WHERE id = 401")[0][0], "1");
}

TEST_F(SqliteScripts, ReadOnlyConnectionRefusesBeforeAnythingRuns) {
  open("ro", true);
  const std::string args = Json{{"request", {{"connectionId", "ro"}, {"filePath", script("SELECT 1; DELETE FROM orders;")}}},
                                {"onEvent", "__CHANNEL__:12"}}
                               .dump();
  EXPECT_EQ(harness.err("execute_sql_script", args),
            "This connection is read-only, so DELETE statements cannot run. Turn off read-only in the connection "
            "settings to allow it.");
  EXPECT_TRUE(harness.channel_messages(12).empty());
}

}  // namespace
}  // namespace quorvel::commands
