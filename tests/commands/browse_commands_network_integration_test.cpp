// Browsing, paging, row edits, change sets and scripts through the real
// commands on the PostgreSQL and MariaDB test servers.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "db/provider/db_provider.hpp"
#include "support/command_harness.hpp"
#include "support/db_servers.hpp"

namespace quorvel::commands {
namespace {

using core::Json;

// One server the suite runs against: the prefix goes to the server lookup and into the failure
// text, and the type picks the SQL dialect in each test.
struct Engine {
  const char* prefix;
  db::DbType type;
};

// Joins the process id with a counter, so the first call in process 4711 gives "4711_0" and the
// next "4711_1". Test processes running side by side on one machine therefore don't collide on
// schema, table or login names.
std::string unique_suffix() {
  static std::atomic<int> counter{0};
  return std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

// Each test gets a fresh fixture object and so its own harness and names. The names stay empty
// until start() fills them, and the SQL helpers need the "c1" connection that start() opens.
class NetworkCommands : public ::testing::TestWithParam<Engine> {
 protected:
  bool postgres() const { return GetParam().type == db::DbType::kPostgresql; }

  // Opens "c1" (and "ro", read-only) on the server and makes the fixture:
  // 25 customers, 3 orders, in a schema (PostgreSQL) or with a table prefix
  // (MariaDB) of this test's own.
  void start(const testing::TestDbServer& server) {
    const std::string suffix = unique_suffix();
    // On PostgreSQL the schema carries the unique suffix, so the tables can keep plain names. On
    // MariaDB the schema is the configured database itself, which is shared, so the suffix moves
    // into the table names instead.
    schema = postgres() ? "b_" + suffix : server.record.database;
    customers = postgres() ? "customers" : "c_" + suffix;
    orders = postgres() ? "orders" : "o_" + suffix;
    // Both connections use the same server and login and differ in the read_only flag, so a
    // refusal on "ro" comes from that flag and not from database privileges.
    for (const auto& [id, read_only] : {std::pair{"c1", false}, std::pair{"ro", true}}) {
      harness.open_connection(db::ConnectionInput{.id = id, .name = id, .db_type = server.record.db_type,
                                                  .host = server.record.host, .port = server.record.port,
                                                  .username = server.record.username,
                                                  .database = server.record.database, .timeout_secs = 10,
                                                  .read_only = read_only},
                              server.password);
    }
    if (postgres()) {
      sql("CREATE SCHEMA " + schema + "; CREATE TABLE " + t(customers) +
          " (id integer PRIMARY KEY, name text NOT NULL, email text UNIQUE, city text); CREATE TABLE " + t(orders) +
          " (id serial PRIMARY KEY, customer_id integer REFERENCES " + t(customers) +
          "(id) ON DELETE CASCADE, total numeric DEFAULT 0, note text); INSERT INTO " + t(customers) +
          " SELECT i, 'c' || lpad(i::text, 2, '0'), 'c' || i || '@x.test', CASE WHEN i % 2 = 0 THEN 'Lyon' ELSE "
          "'Oslo' END FROM generate_series(1, 25) i");
    } else {
      // The recursive query counts from 1 to 25 and builds the same rows as the PostgreSQL branch.
      // The two must stay in step, since the tests expect the same counts on both engines.
      sql("CREATE TABLE " + t(customers) +
          " (id INT PRIMARY KEY, name VARCHAR(50) NOT NULL, email VARCHAR(80) UNIQUE, city VARCHAR(20)); CREATE TABLE " +
          t(orders) + " (id INT AUTO_INCREMENT PRIMARY KEY, customer_id INT, total DECIMAL(10,2) DEFAULT 0, note "
          "TEXT, FOREIGN KEY (customer_id) REFERENCES " + t(customers) + "(id) ON DELETE CASCADE); INSERT INTO " +
          t(customers) + " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 25) SELECT i, "
          "CONCAT('c', LPAD(i, 2, '0')), CONCAT('c', i, '@x.test'), IF(i % 2 = 0, 'Lyon', 'Oslo') FROM n");
    }
    // Runs after the customers exist, because customer_id must point at rows 1 and 2. The order
    // ids are left out and assigned by the server.
    sql("INSERT INTO " + t(orders) + " (customer_id, total, note) VALUES (1, 50, 'a'), (1, 150, 'b'), (2, 300, NULL)");
  }

  void TearDown() override {
    // An empty schema means start() never got going, as in a skipped test, so there is nothing to
    // drop and no connection to drop it with.
    if (schema.empty()) return;
    try {
      // CASCADE also removes what a test added to its schema. MariaDB has no schema of the test's
      // own, so the tables are named one by one, with orders first because its foreign key refers
      // to customers. Errors are swallowed so that a failed cleanup doesn't change the test's
      // result.
      sql(postgres() ? "DROP SCHEMA " + schema + " CASCADE" : "DROP TABLE IF EXISTS " + t(orders) + ", " + t(customers));
    } catch (...) {
    }
  }

  // The name is joined without quoting, so both parts have to be plain identifiers. That includes
  // the MariaDB database name taken from the server settings.
  std::string t(const std::string& table) const { return schema + "." + table; }
  // Gives JSON text such as ["b_4711_0","customers"], ready to be spliced in as the value of
  // "table" in a hand-written request.
  std::string table_arg(const std::string& table) const { return Json::array({schema, table}).dump(); }

  // Goes straight to the live "c1" connection instead of through a command, so fixtures and checks
  // don't depend on the command being tested. The text may hold several statements, as start()
  // uses it.
  db::QueryResult sql(const std::string& text) {
    auto connection = db::lookup_live_connection(*harness.state().connections, "c1");
    return db::query_sql(*connection, text, 10);
  }
  // The at() calls throw on an empty result, so a query without rows fails the test. Counts come
  // back as bare digits, while text cells come back in JSON form with their quotes.
  std::string scalar(const std::string& text) { return sql(text).rows.at(0).at(0).text; }

  testing::CommandHarness harness;
  // Also serves TearDown() as the sign that start() has run.
  std::string schema;
  std::string customers;
  std::string orders;
};

// Fails when the servers are required and missing, otherwise skips.
#define START_SERVER()                                                                        \
  const auto server = testing::test_db_server(GetParam().prefix, GetParam().type);            \
  if (!server) {                                                                              \
    if (testing::db_servers_required()) FAIL() << GetParam().prefix << " variables missing";  \
    GTEST_SKIP() << "no test server";                                                         \
  }                                                                                           \
  start(*server)

TEST_P(NetworkCommands, BrowsesTheSchema) {
  // Has to be a macro: FAIL and GTEST_SKIP return from the function they stand in, which must be
  // the test body itself. It also leaves a local named server behind, which a later test uses to
  // open a further connection.
  START_SERVER();
  const Json tables = harness.ok("get_tables", Json{{"connectionId", "c1"}, {"schema", schema}}.dump());
  std::vector<std::string> names;
  for (const Json& table : tables) names.push_back(table["name"]);
  // Looks for the table instead of comparing the whole list, since the MariaDB database is shared
  // and can hold tables of other tests.
  EXPECT_NE(std::find(names.begin(), names.end(), customers), names.end());
  const Json columns =
      harness.ok("get_columns", Json{{"connectionId", "c1"}, {"schema", schema}, {"table", customers}}.dump());
  ASSERT_EQ(columns.size(), 4U);
  EXPECT_EQ(columns[0]["name"], "id");
  EXPECT_EQ(columns[0]["isPrimaryKey"], true);
  const Json structure =
      harness.ok("get_table_structure", Json{{"connectionId", "c1"}, {"schema", schema}, {"table", orders}}.dump());
  EXPECT_EQ(structure["foreignKeys"][0]["referencedTable"], customers);
  // The orders table is asked for twice on purpose. The result is keyed by table name, so three
  // requested names give two entries, and the entry for orders must agree with the single-table
  // command.
  const Json batch = harness.ok("get_table_structures_batch", Json{{"connectionId", "c1"}, {"schema", schema},
                                                                   {"tables", {orders, customers, orders}}}
                                                                  .dump());
  EXPECT_EQ(batch.size(), 2U);
  EXPECT_EQ(batch[orders]["foreignKeys"], structure["foreignKeys"]);
  const Json schemas = harness.ok("get_schemas", Json{{"connectionId", "c1"}, {"database", schema}}.dump());
  bool listed = false;
  for (const Json& entry : schemas) listed = listed || entry["name"] == schema;
  EXPECT_TRUE(listed);
  EXPECT_FALSE(harness.ok("get_databases", R"({"connectionId":"c1"})").empty());
  EXPECT_TRUE(harness.ok("get_current_database", R"({"connectionId":"c1"})").is_string());
  EXPECT_EQ(harness.ok("get_connection_engine_info", R"({"connectionId":"c1"})")["engine"],
            postgres() ? "postgresql" : "mariadb");
}

TEST_P(NetworkCommands, PagesWithFilterOrderAndOffsetPastTheEnd) {
  START_SERVER();
  // The filter keeps the 12 Lyon customers and id 1, 13 in all. By name descending they run c24,
  // c22, c20 and so on, so offset 1 makes c22 the first row. The total counts all filtered rows,
  // not the three on the page.
  const Json page = harness.ok("fetch_table_page", R"({"connectionId":"c1","table":)" + table_arg(customers) +
                                                       R"(,"offset":1,"limit":3,"filter":"city = 'Lyon' or id = 1",)"
                                                       R"("orderBy":"name desc"})");
  EXPECT_EQ(page["columns"], Json::parse(R"(["id","name","email","city"])"));
  EXPECT_EQ(page["totalCount"], 13);
  ASSERT_EQ(page["rows"].size(), 3U);
  EXPECT_EQ(page["rows"][0][1], "c22");
  // A page beyond the last row is not an error: the rows are an empty array, but the column names
  // and the total are still there.
  const Json past = harness.ok("fetch_table_page", R"({"connectionId":"c1","table":)" + table_arg(customers) +
                                                       R"(,"offset":900,"limit":10})");
  EXPECT_EQ(past["rows"], Json::array());
  EXPECT_EQ(past["columns"].size(), 4U);
  EXPECT_EQ(past["totalCount"], 25);
  EXPECT_EQ(harness.err("fetch_table_page", R"({"connectionId":"c1","table":)" + table_arg(customers) +
                                                R"(,"offset":0,"limit":5,"filter":"name = 'x\\' or 1=1; -- '"})"),
            "Query error: Filter clauses cannot contain comments or statement separators");
}

TEST_P(NetworkCommands, InsertsUpdatesAndDeletesRows) {
  START_SERVER();
  const std::string table = R"("table":)" + table_arg(customers);
  EXPECT_EQ(harness.ok("insert_row", R"({"connectionId":"c1",)" + table +
                                         R"(,"columns":["id","name","city"],"values":[100,"back\\slash 'q'",null]})"),
            1);
  // The stored value holds one backslash. The cell text is its JSON form, hence the surrounding
  // quotes and the doubled backslash in the expected string.
  EXPECT_EQ(scalar("SELECT name FROM " + t(customers) + " WHERE id = 100"), R"("back\\slash 'q'")");
  EXPECT_EQ(harness.ok("update_cell", R"({"connectionId":"c1",)" + table +
                                          R"(,"pkColumn":"id","pkValue":100,"column":"city","value":"Bergen"})"),
            1);
  // Naming city as the key column makes the edit match the 13 Oslo rows; row 100 was moved to
  // Bergen just before and doesn't count. The command must refuse it, and the count that follows
  // shows that no name was changed.
  EXPECT_TRUE(harness.err("update_cell", R"({"connectionId":"c1",)" + table +
                                             R"(,"pkColumn":"city","pkValue":"Oslo","column":"name","value":"same"})")
                  .starts_with("Query error: The edit would have changed 13 rows instead of at most 1"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM " + t(customers) + " WHERE name = 'same'"), "0");
  // The result counts rows really deleted: 24 and 25 exist and 999 doesn't, so it is 2. With the
  // inserted row the table ends at 25 + 1 - 2 = 24.
  EXPECT_EQ(harness.ok("delete_rows", R"({"connectionId":"c1",)" + table + R"(,"pkColumn":"id","pkValues":[24,25,999]})"),
            2);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM " + t(customers)), "24");
}

TEST_P(NetworkCommands, ARowEditTheServerRefusesComesInTheStatementFrame) {
  START_SERVER();
  const std::string table = R"({"connectionId":"c1","table":)" + table_arg(customers);
  // Generated statements quote their identifiers, with double quotes on PostgreSQL and backticks
  // on MariaDB, and the expected SQL below has to match them exactly.
  const std::string q = postgres() ? "\"" : "`";
  const std::string name = q + schema + q + "." + q + customers + q;
  // A single edit is reported in the same layout as a script failure, as statement 1 of 1 with
  // none applied before it.
  const auto frame = [](const std::string& sql) {
    return "Query error: Statement 1 of 1 failed (0 already applied).\n--- SQL ---\n" + sql + "\n--- Error ---\n";
  };
  // Id 1 is already in the fixture. The constraint name customers_pkey is PostgreSQL's default for
  // a primary key on a table called customers, so renaming the fixture table would change this
  // text.
  EXPECT_EQ(harness.err("insert_row", table + R"(,"columns":["id","name"],"values":[1,"dup"]})"),
            frame("INSERT INTO " + name + " (" + q + "id" + q + ", " + q + "name" + q + ") VALUES (1, 'dup')") +
                (postgres() ? "duplicate key value violates unique constraint \"customers_pkey\"\nDETAIL: Key (id)=(1) "
                              "already exists."
                            : "Duplicate entry '1' for key 'PRIMARY'"));
  EXPECT_EQ(harness.err("update_cell", table + R"(,"pkColumn":"id","pkValue":2,"column":"name","value":null})"),
            frame("UPDATE " + name + " SET " + q + "name" + q + " = NULL WHERE " + q + "id" + q + " = 2") +
                (postgres() ? "null value in column \"name\" of relation \"customers\" violates not-null constraint\n"
                              "DETAIL: Failing row contains (2, null, c2@x.test, Lyon)."
                            : "Column 'name' cannot be null"));
  // An empty key list still reaches the server, as IN (), which it rejects. Just the start is
  // compared, so the server's own wording of the syntax error is left open.
  EXPECT_TRUE(harness.err("delete_rows", table + R"(,"pkColumn":"id","pkValues":[]})")
                  .starts_with(frame("DELETE FROM " + name + " WHERE " + q + "id" + q + " IN ()")));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM " + t(customers)), "25");
}

TEST_P(NetworkCommands, ChangeSetWhoseThirdStatementFailsLeavesNothingBehind) {
  START_SERVER();
  // Deliberately unfinished JSON: it ends after a comma, and each change set below adds its lists
  // and the closing braces.
  const std::string base = R"({"request":{"connectionId":"c1","table":)" + table_arg(customers) + R"(,"pkColumn":"id",)";
  const std::string good = base + R"("updates":[{"pkValue":1,"changes":{"city":"A"}}],"deletes":[3],)"
                                  R"("inserts":[{"values":{"id":50,"name":"n"}}]}})";
  const Json preview = harness.ok("preview_dml_changes", good);
  ASSERT_EQ(preview["statements"].size(), 3U);
  // Applying returns the same JSON as the preview, here one statement each for the update, the
  // delete and the insert.
  EXPECT_EQ(harness.ok("apply_dml_changes", good), preview);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM " + t(customers) + " WHERE city = 'A'"), "1");

  // The updates of rows 5 and 6 are valid, while row 7 sets the NOT NULL column name to null. The
  // checks below then show that the earlier updates were undone and that row 8 was not deleted.
  const std::string failing = base + R"("updates":[{"pkValue":5,"changes":{"city":"X"}},{"pkValue":6,"changes":{"city":"Y"}},)"
                                     R"({"pkValue":7,"changes":{"name":null}}],"deletes":[8],"inserts":[]}})";
  EXPECT_TRUE(harness.err("apply_dml_changes", failing).starts_with("Query error: "));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM " + t(customers) + " WHERE city IN ('X', 'Y')"), "0");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM " + t(customers) + " WHERE id = 8"), "1");

  // Read-only: the preview works, the apply is refused before anything runs.
  std::string read_only = good;
  // Replaces the first "c1", which is the connection id, with a name of the same length. The rest
  // of the request stays identical, so the previews can be compared.
  read_only.replace(read_only.find("\"c1\""), 4, "\"ro\"");
  // Row 3 is gone and row 50 exists by now, yet the preview must equal the earlier one, so it may
  // not depend on the current rows.
  EXPECT_EQ(harness.ok("preview_dml_changes", read_only), preview);
  EXPECT_EQ(harness.err("apply_dml_changes", read_only),
            "This connection is read-only, so applying row changes cannot run. Turn off read-only in the connection "
            "settings to allow it.");
}

TEST_P(NetworkCommands, RunsScriptsInTheThreeModes) {
  START_SERVER();
  const auto path = harness.folder() / "script.sql";
  // The file starts with a UTF-8 byte order mark, which must not become part of the first
  // statement. A hex escape swallows every hex digit after it, so a script starting with a letter
  // from A to F would need the literal split after the mark. The stream is a temporary, closed at
  // the end of the statement, so the file is complete before a run reads it.
  std::ofstream(path, std::ios::binary) << "\xEF\xBB\xBFINSERT INTO " << t(customers)
                                        << " (id, name) VALUES (201, 'x');\nINSERT INTO nowhere_" << customers
                                        << " VALUES (1);\nUPDATE " << t(customers)
                                        << " SET city = 'Z' WHERE id IN (1, 2);\n";
  // Each run gets its own channel number, so its progress messages can be read apart from those of
  // the other runs.
  const auto run = [&](bool stop, bool wrap, int channel) {
    return harness.ok("execute_sql_script",
                      Json{{"request", {{"connectionId", "c1"}, {"filePath", path.string()}, {"stopOnError", stop},
                                        {"wrapInTransaction", wrap}}},
                           {"onEvent", "__CHANNEL__:" + std::to_string(channel)}}
                          .dump());
  };
  const Json wrapped = run(true, true, 1);
  // Nothing counts as executed because the rollback also undid the first insert, although the
  // error text still says that one statement had been applied. failedAt counts from 1.
  EXPECT_EQ(wrapped["executed"], 0);
  EXPECT_EQ(wrapped["failedAt"], 2);
  EXPECT_TRUE(wrapped["error"].get<std::string>().starts_with("Statement 2 of 3 failed (1 already applied)."));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM " + t(customers) + " WHERE id = 201"), "0");
  const auto wrapped_messages = harness.channel_messages(1);
  // In a transaction all three statements are announced even though the second one fails; the
  // closing message makes four and carries the same summary as the command's result.
  ASSERT_EQ(wrapped_messages.size(), 4U);
  EXPECT_EQ(wrapped_messages[2]["current"], 3);
  EXPECT_EQ(wrapped_messages[3]["result"], wrapped);

  // Without a transaction the first insert is kept when the script stops at the second statement.
  const Json stopped = run(true, false, 2);
  EXPECT_EQ(stopped["executed"], 1);
  EXPECT_EQ(stopped["failedAt"], 2);
  EXPECT_EQ(harness.channel_messages(2).size(), 3U);  // progress 1, 2 and done
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM " + t(customers) + " WHERE id = 201"), "1");

  // The previous run left row 201 behind. Without this delete the next run's first insert would
  // hit the primary key and the counts below would be wrong.
  sql("DELETE FROM " + t(customers) + " WHERE id = 201");
  const Json continued = run(false, false, 3);
  // Two of the three statements succeed: the insert adds one row and the update changes two,
  // giving 3 rows affected. With stopOnError off, failedAt stays null despite the failed middle
  // statement.
  EXPECT_EQ(continued["executed"], 2);
  EXPECT_EQ(continued["rowsAffected"], 3);
  EXPECT_TRUE(continued["failedAt"].is_null());
  EXPECT_EQ(harness.channel_messages(3).size(), 4U);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM " + t(customers) + " WHERE city = 'Z'"), "2");
}

TEST_P(NetworkCommands, ScriptRunsPreparedStatementsAndAProcedureWithItsCall) {
  START_SERVER();
  // Contains the customers name, which is unique on MariaDB, where the procedure lands in the
  // shared database.
  const std::string procedure = t("add_customers_" + customers);
  // Prepared statements belong to one session, so PREPARE, EXECUTE and DEALLOCATE must all run on
  // the same connection, with or without a transaction. The MariaDB body has semicolons between
  // BEGIN and END that must not split it. Its CALL also returns two result sets, which have to be
  // read to the end before DROP PROCEDURE can use that connection.
  const std::string script =
      postgres()
          ? "PREPARE add_one AS INSERT INTO " + t(customers) + " (id, name) VALUES (301, 'p');\nEXECUTE add_one;\n"
            "DEALLOCATE add_one;\nCREATE PROCEDURE " + procedure + "() LANGUAGE sql AS $$ INSERT INTO " +
            t(customers) + " (id, name) VALUES (302, 'q') $$;\nCALL " + procedure + "();\nDROP PROCEDURE " +
            procedure + ";\n"
          : "PREPARE add_one FROM 'INSERT INTO " + t(customers) + " (id, name) VALUES (301, ''p'')';\n"
            "EXECUTE add_one;\nDEALLOCATE PREPARE add_one;\nCREATE PROCEDURE " + procedure +
            "()\nBEGIN\n  INSERT INTO " + t(customers) + " (id, name) VALUES (302, 'q');\n  SELECT id FROM " +
            t(customers) + ";\n  SELECT 2;\nEND;\nCALL " + procedure + "();\nDROP PROCEDURE " + procedure + ";\n";
  const auto path = harness.folder() / "routines.sql";
  std::ofstream(path, std::ios::binary) << script;
  // The script removes its prepared statement and procedure itself, and the delete at the end of
  // the loop removes its rows, so the second pass starts from the same state.
  for (const bool wrap : {false, true}) {
    SCOPED_TRACE(wrap);
    const Json summary = harness.ok(
        "execute_sql_script", Json{{"request", {{"connectionId", "c1"}, {"filePath", path.string()},
                                                {"wrapInTransaction", wrap}}},
                                   {"onEvent", "__CHANNEL__:1"}}
                                  .dump());
    // PREPARE, EXECUTE, DEALLOCATE, CREATE PROCEDURE, CALL and DROP make six; a procedure body cut
    // at its inner semicolons would give more.
    EXPECT_EQ(summary["totalStatements"], 6);
    EXPECT_EQ(summary["executed"], 6);
    EXPECT_TRUE(summary["failedAt"].is_null()) << summary["error"];
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM " + t(customers) + " WHERE id IN (301, 302)"), "2");
    sql("DELETE FROM " + t(customers) + " WHERE id IN (301, 302)");
  }
}

// A transaction that fails around its statements ends the run in the
// summary: a constraint checked at COMMIT (PostgreSQL) is reported at the
// last statement, a connection the pool cannot open at the first.
TEST_P(NetworkCommands, ScriptTransactionFailingAroundItsStatementsEndsInTheSummary) {
  START_SERVER();
  const auto path = harness.folder() / "script.sql";
  // Rewrites the same file on each call and always asks for a transaction. The connection is a
  // parameter because the second case uses one other than "c1".
  const auto run = [&](const std::string& connection, const std::string& text, int channel) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return harness.ok("execute_sql_script",
                      Json{{"request", {{"connectionId", connection}, {"filePath", path.string()},
                                        {"wrapInTransaction", true}}},
                           {"onEvent", "__CHANNEL__:" + std::to_string(channel)}}
                          .dump());
  };
  // Returns nothing because ASSERT_EQ needs a void function. When that assertion fails it leaves
  // just this lambda, before messages[2] is read, and the test goes on.
  const auto expect_failed_run = [&](const Json& summary, int channel, int failed_at, const std::string& error_start) {
    EXPECT_EQ(summary["totalStatements"], 2);
    EXPECT_EQ(summary["executed"], 0);
    EXPECT_EQ(summary["rowsAffected"], 0);
    EXPECT_EQ(summary["failedAt"], failed_at);
    EXPECT_TRUE(summary["error"].get<std::string>().starts_with(error_start)) << summary["error"];
    const auto messages = harness.channel_messages(channel);
    ASSERT_EQ(messages.size(), 3U);  // both statements announced, then "done"
    EXPECT_EQ(messages[2]["type"], "done");
    EXPECT_EQ(messages[2]["result"], summary);
  };

  if (postgres()) {
    // Customer 999 doesn't exist, but the deferred constraint lets the INSERT pass and complains
    // at COMMIT. Both statements have run by then, so the failure is put on the second.
    const Json refused = run("c1",
                             "CREATE TABLE " + t("notes") + " (id int, customer_id int REFERENCES " + t(customers) +
                                 "(id) DEFERRABLE INITIALLY DEFERRED);\nINSERT INTO " + t("notes") +
                                 " VALUES (1, 999);\n",
                             4);
    expect_failed_run(refused, 4, 2,
                      "Statement 2 of 2 failed (1 already applied).\n--- SQL ---\nINSERT INTO " + t("notes") +
                          " VALUES (1, 999)\n--- Error ---\n");
    EXPECT_NE(refused["error"].get<std::string>().find("violates foreign key constraint"), std::string::npos)
        << refused["error"];
    // PostgreSQL rolls back CREATE TABLE with the rest of the transaction, so the table must not
    // exist afterwards.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM pg_tables WHERE schemaname = '" + schema + "' AND tablename = 'notes'"), "0");
  }

  // A login of this test's own that the server refuses once its open
  // connections are gone: the pool has to open a new one and cannot.
  const std::string login = "l_" + unique_suffix();
  const std::string password = "pw-" + login;
  if (postgres()) {
    sql("CREATE ROLE " + login + " LOGIN PASSWORD '" + password + "'");
  } else {
    // A MariaDB account is a pair of user and host, and a local client can be seen under either of
    // these hosts, so both are created.
    for (const char* host : {"127.0.0.1", "localhost"}) {
      sql("CREATE USER '" + login + "'@'" + host + "' IDENTIFIED BY '" + password + "'");
      sql("GRANT SELECT ON " + server->record.database + ".* TO '" + login + "'@'" + host + "'");
    }
  }
  // Has to be opened while the login is still accepted; the steps below then take the login away.
  harness.open_connection(db::ConnectionInput{.id = "gone", .name = "gone", .db_type = server->record.db_type,
                                              .host = server->record.host, .port = server->record.port,
                                              .username = login, .database = server->record.database,
                                              .timeout_secs = 10},
                          password);
  if (postgres()) {
    // Logins are barred before the backends are ended. The other way round, the pool could
    // reconnect in between. NOLOGIN alone doesn't end sessions that are already open.
    sql("ALTER ROLE " + login + " NOLOGIN");
    // The second argument waits until each backend has ended.
    sql("SELECT pg_terminate_backend(pid, 5000) FROM pg_stat_activity WHERE usename = '" + login + "'");
  } else {
    // Same order as for PostgreSQL: dropping the account stops new logins but leaves open sessions
    // running, so those are then killed by their ids from the process list.
    for (const char* host : {"127.0.0.1", "localhost"}) sql("DROP USER '" + login + "'@'" + host + "'");
    for (const auto& row : sql("SELECT ID FROM information_schema.PROCESSLIST WHERE USER = '" + login + "'").rows) {
      sql("KILL " + row.at(0).text);
    }
  }
  // The transaction can't even begin, so the failure is put on statement 1 with none applied,
  // although both statements are still announced.
  const Json unreachable = run("gone", "INSERT INTO " + t(customers) + " (id, name) VALUES (501, 'x');\nSELECT 1;\n", 5);
  expect_failed_run(unreachable, 5, 1,
                    "Statement 1 of 2 failed (0 already applied).\n--- SQL ---\nINSERT INTO " + t(customers) +
                        " (id, name) VALUES (501, 'x')\n--- Error ---\n");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM " + t(customers) + " WHERE id = 501"), "0");
  // The server's own reason has to reach the summary. The MariaDB text stops before the host part,
  // which depends on how the client connected.
  const std::string refusal = postgres() ? "role \"" + login + "\" is not permitted to log in"
                                         : "Access denied for user '" + login + "'";
  EXPECT_NE(unreachable["error"].get<std::string>().find(refusal), std::string::npos) << unreachable["error"];
  // Roles belong to the whole server, so dropping the schema in TearDown() wouldn't remove this
  // one. The MariaDB accounts are already gone at this point.
  if (postgres()) sql("DROP ROLE " + login);
}

// Runs each test once per engine. The last argument names the variants, as in
// Servers/NetworkCommands.BrowsesTheSchema/MariaDB; such names must be unique and may not contain
// spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Servers, NetworkCommands,
                         ::testing::Values(Engine{"QUORVEL_TEST_PG", db::DbType::kPostgresql},
                                           Engine{"QUORVEL_TEST_MY", db::DbType::kMariadb}),
                         [](const auto& info) { return info.param.type == db::DbType::kPostgresql ? "PostgreSQL" : "MariaDB"; });

}  // namespace
}  // namespace quorvel::commands
