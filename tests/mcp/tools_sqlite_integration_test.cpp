// The seven tools over shared SQLite connections through the real endpoint:
// connection resolution, listings, descriptions, the query limits, the
// read-only rule, reply fitting, masking and the business memory.

#include <gtest/gtest.h>

#include <thread>

#include "schema_index/business_rules.hpp"
#include "support/mcp_test_server.hpp"
#include "support/sqlite_rows.hpp"

namespace quorvel::mcp {
namespace {

using core::Json;

// The two refusal tests below compare a reply with this text in full, so any change to the
// server's wording has to be made here as well.
constexpr std::string_view kReadOnlyText =
    "Quorvel's MCP server only runs read-only statements (SELECT, WITH, SHOW, EXPLAIN…). That statement would "
    "change data, so it was not run.";

// Each test gets a new server and one SQLite file that three saved connections open: Sales
// unmasked, Masked with personal data masked, and Hidden, which is saved but not shared. Because
// they all read the same rows, a difference between two replies comes from the connection's
// settings and not from its data.
class McpSqliteTools : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string sql =
        "CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT NOT NULL, email TEXT);"
        "CREATE TABLE orders (id INTEGER PRIMARY KEY, customer_id INTEGER REFERENCES customers(id));"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250) "
        "INSERT INTO customers SELECT i, 'Customer ' || i, 'person' || i || '@example.com' FROM n;";
    // Adds t100 to t144, which with customers and orders makes 47 tables: more than the 40 that
    // describe_schema shows unasked.
    for (int i = 0; i < 45; ++i) sql += "CREATE TABLE t" + std::to_string(100 + i) + " (x INTEGER);";
    testing::sqlite_exec(file(), sql);
    sales = server.save_connection(
        db::ConnectionInput{.id = "a1", .name = "Sales", .db_type = db::DbType::kSqlite, .database = file().string()});
    // The id "sales" differs only by case from the name of the connection above, so one argument
    // can fit both and the lookup order matters.
    masked = server.save_connection(db::ConnectionInput{.id = "sales",
                                                        .name = "Masked",
                                                        .db_type = db::DbType::kSqlite,
                                                        .database = file().string(),
                                                        .privacy = pii::PrivacySettings{.mask_pii = true}});
    // The returned id is dropped on purpose: leaving this connection out of share() below is what
    // makes "Hidden" an unknown name to the tools.
    server.save_connection(
        db::ConnectionInput{.id = "hidden", .name = "Hidden", .db_type = db::DbType::kSqlite, .database = file().string()});
    server.share({sales, masked});
  }
  std::filesystem::path file() { return server.harness.folder() / "fixture.sqlite"; }
  // A null max_rows leaves the argument out of the call altogether, so the server's own default
  // applies. A 0 is not null and is sent.
  testing::McpTestServer::ToolAnswer query(std::string_view connection, std::string_view sql, Json max_rows = Json()) {
    Json arguments{{"connection", connection}, {"sql", sql}};
    if (!max_rows.is_null()) arguments["max_rows"] = max_rows;
    return server.tool("run_query", arguments);
  }

  testing::McpTestServer server;
  std::string sales, masked;
};

TEST_F(McpSqliteTools, ListsTheSharedConnectionsAlwaysReadOnly) {
  const auto answer = server.tool("list_connections", Json::object());
  ASSERT_FALSE(answer.is_error) << answer.text;
  const Json list = answer.json();
  ASSERT_EQ(list.size(), 2u);
  // Comparing the dumped text also pins the order of the keys. The path goes through Json so that
  // a backslash or quote in it is escaped as in the reply. Sales stands second although it was
  // saved and shared first.
  EXPECT_EQ(list[1].dump(), R"({"name":"Sales","id":"a1","engine":"sqlite","database":)" + Json(file().string()).dump() +
                                R"(,"readOnly":true,"personalDataMasked":false})");
  EXPECT_TRUE(list[0].at("personalDataMasked"));
}

TEST_F(McpSqliteTools, ResolvesTheConnectionArgumentByIdThenName) {
  // A blank or non-string argument counts as missing, whereas a name that is saved but not shared
  // gets the list of those that are. The reply is compared in full.
  const struct {
    Json connection;
    std::string reply_start;
  } cases[] = {
      {"sales", R"({"schemas":["main"]})"},   // the id of Masked wins over the name Sales
      {"SALES", R"({"schemas":["main"]})"},   // the name, any case
      {"  a1  ", R"({"schemas":["main"]})"},  // trimmed id
      {"   ", "Missing \"connection\". Call list_connections first."},
      {5, "Missing \"connection\". Call list_connections first."},
      {"Hidden", "Unknown connection \"Hidden\". Available: Masked, Sales."},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.connection.dump());
    const auto answer = server.tool("list_schemas", Json{{"connection", entry.connection}});
    EXPECT_EQ(answer.text, entry.reply_start);
  }
  // With nothing shared, the same name that resolved above gets another error, one that points to
  // the settings instead of listing what is available.
  server.harness.ok("mcp_set_connections", R"({"connectionIds":[]})");
  const auto none = server.tool("list_tables", Json{{"connection", "Sales"}});
  EXPECT_TRUE(none.is_error);
  EXPECT_EQ(none.text, "No connection is shared with assistants. The user can turn them on in Quorvel → Settings → MCP.");
}

TEST_F(McpSqliteTools, ListsAndDescribesTables) {
  const Json tables = server.tool("list_tables", Json{{"connection", "Sales"}}).json();
  EXPECT_EQ(tables.at("schema"), "main");
  // 2 named tables and 45 numbered ones; the listing is not cut at the 40 that limit
  // describe_schema below.
  EXPECT_EQ(tables.at("tables").size(), 47u);
  EXPECT_FALSE(tables.contains("truncated"));

  const Json overview = server.tool("describe_schema", Json{{"connection", "Sales"}}).json();
  EXPECT_EQ(overview.at("tables").size(), 40u);
  EXPECT_EQ(overview.at("note"),
            "Showing 40 of 47 tables. Call list_tables for all names, then describe_schema with \"tables\" for the "
            "ones you need.");
  // Names match in any case and come back as the database spells them, in the order asked for:
  // orders before customers. The number 3 and the blank string are dropped silently, while a
  // well-formed name without a table is reported under notFound.
  const Json chosen =
      server.tool("describe_schema", Json{{"connection", "Sales"}, {"tables", Json::array({"Orders", 3, " ", "missing", "CUSTOMERS"})}}).json();
  // A table without foreign keys has no foreignKeys entry at all, as customers shows.
  EXPECT_EQ(chosen.dump(),
            R"json({"schema":"main","tables":{"orders":{"columns":["id INTEGER PK NOT NULL","customer_id INTEGER"],"foreignKeys":["(customer_id) -> main.customers(id)"]},"customers":{"columns":["id INTEGER PK NOT NULL","name TEXT NOT NULL","email TEXT"]}},"notFound":["missing"]})json");

  const auto missing = server.tool("describe_table", Json{{"connection", "Sales"}});
  EXPECT_TRUE(missing.is_error);
  EXPECT_EQ(missing.text, "Missing \"table\".");
  const Json table = server.tool("describe_table", Json{{"connection", "Sales"}, {"table", "orders"}}).json();
  std::vector<std::string> keys;
  for (const auto& [key, value] : table.items()) keys.push_back(key);
  // Checks the order of the keys too: the table's own description comes first, then the schema and
  // table it belongs to. The comment key stays present with null, since SQLite keeps no table
  // comments.
  EXPECT_EQ(keys, (std::vector<std::string>{"columns", "keys", "foreignKeys", "indexes", "comment", "schema", "table"}));
  EXPECT_TRUE(table.at("comment").is_null());
}

TEST_F(McpSqliteTools, QueryRowLimits) {
  // Only a non-negative integer is taken as a limit. 0 is raised to 1, and 1000000 returns all 250
  // rows of the table. A string, a fraction type such as 50.0 and a negative number are ignored,
  // which gives the default of 200, the same as no argument.
  const struct {
    Json max_rows;
    std::size_t rows;
  } cases[] = {{Json(), 200}, {0, 1}, {7, 7}, {1000000, 250}, {"10", 200}, {50.0, 200}, {-3, 200}};
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.max_rows.dump());
    const auto answer = query("Sales", "SELECT id FROM customers ORDER BY id", entry.max_rows);
    ASSERT_FALSE(answer.is_error) << answer.text;
    const Json reply = answer.json();
    EXPECT_EQ(reply.at("rows").size(), entry.rows);
    EXPECT_EQ(reply.at("rowCount"), entry.rows);
    // The key is absent, not false, when the whole table was returned; of these cases only the one
    // with 250 rows lacks it.
    EXPECT_EQ(reply.contains("truncated"), entry.rows < 250);
  }
  const Json more = query("Sales", "SELECT id FROM customers").json();
  EXPECT_EQ(more.at("note"), "More rows exist than were returned. Narrow the query, or aggregate in SQL.");
  EXPECT_EQ(query("Sales", "  ").text, "Missing \"sql\".");
  // The 9 characters taken off are the 8 of the opening SELECT with its quote and the closing
  // quote, so the statement is exactly 20000 long and must still be accepted.
  const std::string longest_sql = "SELECT '" + std::string(20'000 - 9, 'x') + "'";
  ASSERT_EQ(longest_sql.size(), 20'000u);
  const auto longest = query("Sales", longest_sql);
  EXPECT_FALSE(longest.is_error) << longest.text.substr(0, 300);
  // Each é takes two bytes in UTF-8. Growing from 8 bytes to 40002 adds 19997 of them, 20005
  // characters in all, so the text is over the limit by characters as well as by bytes. The quote
  // is left open, yet the reply is about length, which shows that this check comes before the SQL
  // is run.
  std::string multibyte = "SELECT '";
  while (multibyte.size() < 20'001 * 2) multibyte += "é";
  EXPECT_EQ(query("Sales", multibyte).text, "The statement is longer than 20000 characters.");
}

TEST_F(McpSqliteTools, WideRepliesShrinkToFit) {
  // Each row carries 500 x's, so 250 rows need over 125000 bytes. The limit of 1000 rows would let
  // them all through; it is the 60000-byte bound on the reply that cuts them.
  const Json reply = query("Sales", "SELECT id, printf('%.500c', 'x') AS wide FROM customers", 1000).json();
  // rowCount gives the rows kept after the cut, not the rows the query produced, so it must agree
  // with the length of rows.
  EXPECT_EQ(reply.at("rowCount"), 105);
  EXPECT_EQ(reply.at("rows").size(), 105u);
  EXPECT_TRUE(reply.at("truncated"));
  EXPECT_EQ(reply.at("note"), "The reply was too large; rows were cut. Select fewer columns or aggregate in SQL.");
  EXPECT_LE(reply.dump().size(), 60'000u);
}

// As many calls at once as the endpoint lets in: each is answered, none
// waiting on a pool that the waiting calls fill themselves (SQLite runs on
// the runtime's blocking pool).
TEST_F(McpSqliteTools, AFullEndpointOfQueriesIsAnswered) {
  const Json call = {{"jsonrpc", "2.0"},
                     {"id", 1},
                     {"method", "tools/call"},
                     {"params",
                      {{"name", "run_query"},
                       {"arguments", {{"connection", "Sales"}, {"sql", "SELECT count(*) AS n FROM customers"}}}}}};
  const std::uint16_t port = server.port();
  const std::string request = testing::mcp_post_request(port, server.token(), call.dump());
  // Sized before any thread starts, with one slot for each call the endpoint admits at once.
  // Growing it later would move the strings that the threads write to.
  std::vector<std::string> bodies(McpEndpointLimits{}.max_in_flight);
  std::vector<std::thread> clients;
  // The loop variable must be a reference: each lambda then writes to its own element of the
  // vector, so the threads need no lock. By value, it would write to a local that is gone by then.
  for (auto& body : bodies) {
    clients.emplace_back([&] { body = testing::raw_http_exchange(port, request, std::chrono::seconds(60)).body; });
  }
  // All clients are joined before a body is read, since nothing else orders their writes against
  // the checks below.
  for (auto& client : clients) client.join();
  for (const auto& body : bodies) {
    ASSERT_FALSE(body.empty());
    EXPECT_EQ(core::parse_json(body).at("result").at("content").at(0).at("text"),
              R"({"columns":["n"],"rows":[[250]],"rowCount":1})");
  }
}

TEST_F(McpSqliteTools, WritesAreRefusedAndChangeNothing) {
  // Covers writes hidden behind a harmless start, such as a DELETE inside WITH or after a SELECT,
  // and statements that change the session or file without touching rows. SQLite has no DELETE
  // inside WITH, so getting the read-only text for it shows that the refusal is made before the
  // engine parses it.
  const char* writes[] = {"DELETE FROM customers",
                          "UPDATE customers SET name = 'x'",
                          "DROP TABLE orders",
                          "WITH gone AS (DELETE FROM customers RETURNING id) SELECT * FROM gone",
                          "SELECT 1; DELETE FROM customers",
                          "ATTACH DATABASE ':memory:' AS other",
                          "BEGIN",
                          "PRAGMA writable_schema = 1"};
  for (const char* sql : writes) {
    SCOPED_TRACE(sql);
    const auto answer = query("Sales", sql);
    EXPECT_TRUE(answer.is_error);
    EXPECT_EQ(answer.text, kReadOnlyText);
  }
  // Reads the file directly, not through the server, so the proof does not depend on the code
  // under test.
  EXPECT_EQ(testing::sqlite_rows(file(), "SELECT count(*) FROM customers"), (std::vector<testing::Row>{{"250"}}));
  // One entry for each of the 47 tables: an INTEGER PRIMARY KEY adds no index of its own, so a
  // dropped or added table would change the count.
  EXPECT_EQ(testing::sqlite_rows(file(), "SELECT count(*) FROM sqlite_master"), (std::vector<testing::Row>{{"47"}}));
  EXPECT_EQ(query("Sales", "SELECT count(*) AS n FROM customers").text, R"({"columns":["n"],"rows":[[250]],"rowCount":1})");
}

// Several statements in one text are refused for that, unless one of them
// would write, which is refused for the write.
TEST_F(McpSqliteTools, RunsOneStatementAtATime) {
  const std::string one_at_a_time =
      "Quorvel's MCP server runs one statement at a time. That text holds more than one, so it was not run. Send each "
      "statement in its own call.";
  // The write refusal wins wherever the write stands, first or second. A semicolon that only ends
  // the single statement does not make it two, and a comment between statements does not hide the
  // second.
  const struct {
    const char* sql;
    std::string reply;
  } cases[] = {
      {"SELECT 1; SELECT 2", one_at_a_time},
      {"SELECT 1 AS a;\n-- and\nSELECT name FROM customers", one_at_a_time},
      {"SELECT 1; DELETE FROM customers", std::string(kReadOnlyText)},
      {"DELETE FROM customers; SELECT 1", std::string(kReadOnlyText)},
      {"SELECT 1 AS a;", R"({"columns":["a"],"rows":[[1]],"rowCount":1})"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.sql);
    EXPECT_EQ(query("Sales", entry.sql).text, entry.reply);
  }
}

TEST_F(McpSqliteTools, MaskedRepliesRoundTrip) {
  // This reply has to come first: it is what makes the server hand out the placeholder that the
  // next query sends back.
  const Json masked_reply = query("Masked", "SELECT id, email FROM customers WHERE id = 1").json();
  const std::string placeholder = masked_reply.at("rows").at(0).at(1);
  EXPECT_EQ(placeholder.find("@example.com"), std::string::npos);
  EXPECT_TRUE(placeholder.starts_with("email_")) << placeholder;
  // The stored column holds the real address, so finding row 1 proves that the placeholder in the
  // SQL was turned back into its value before the query ran.
  const Json found = query("Masked", "SELECT id FROM customers WHERE email = '" + placeholder + "'").json();
  EXPECT_EQ(found.at("rows"), Json::array({Json::array({1})}));
  // Masking belongs to the connection: the same row of the same file comes back plain through
  // Sales.
  const Json plain = query("Sales", "SELECT email FROM customers WHERE id = 1").json();
  EXPECT_EQ(plain.at("rows").at(0).at(0), "person1@example.com");
}

TEST_F(McpSqliteTools, BusinessMemoryFiltersSections) {
  const Json empty = server.tool("get_business_memory", Json{{"connection", "Sales"}}).json();
  EXPECT_EQ(empty.dump(),
            R"({"notes":"","unverifiedSuggestions":[],"about":"notes were written or approved by the user; unverifiedSuggestions were only inferred by Quorvel's agent","empty":true})");
  schema_index::BusinessRulesStore rules;
  rules.text = "## Sales\nA sale is a paid order.\n## Customers\nActive customers ordered this year.\n";
  rules.suggestions.push_back(schema_index::MemorySuggestion{.id = "s1", .title = "Refunds", .body = "Exclude refunds.", .tables = {"main.orders"}});
  // Writes the rules straight into the store under the id of Sales, so the tool calls that follow
  // read what was saved without any tool having written it.
  schema_index::save_business_rules_store(*server.harness.state().schema_index.current(), server.harness.folder() / "guest", sales, rules);
  // The query picks whole sections: "Customer" keeps the one headed Customers, with its heading
  // and final newline, and drops Sales. The suggestion about refunds does not mention the word, so
  // it is left out too.
  const Json filtered = server.tool("get_business_memory", Json{{"connection", "Sales"}, {"query", "Customer"}}).json();
  EXPECT_EQ(filtered.at("notes"), "## Customers\nActive customers ordered this year.\n");
  EXPECT_EQ(filtered.at("unverifiedSuggestions"), Json::array());
  const Json all = server.tool("get_business_memory", Json{{"connection", "Sales"}}).json();
  EXPECT_EQ(all.at("notes"), rules.text);
  // The suggestion's id is not passed on, and its body appears under the key note.
  EXPECT_EQ(all.at("unverifiedSuggestions").dump(), R"([{"title":"Refunds","note":"Exclude refunds.","tables":["main.orders"]}])");
}

}  // namespace
}  // namespace quorvel::mcp
