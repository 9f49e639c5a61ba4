// Creating, altering, renaming, re-defining and dropping schema objects over
// the real binary's stdio transport, on an SQLite file and on the PostgreSQL
// and MariaDB test servers: what each command sends is read back from the
// database, not only compared as text.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "core/json.hpp"
#include "db/ddl/ddl_compare.hpp"
#include "support/db_servers.hpp"
#include "support/quorvel_process.hpp"
#include "support/sqlite_rows.hpp"
#include "support/temp_dir.hpp"

namespace quorvel {
// Named after the file: a unity build compiles the program's test files
// together, where helpers of the same name would collide.
namespace schema_edit_commands_integration_test {

using core::Json;
using db::ddl::ColumnDefinition;

// Runs the same schema-editing scenarios against three database engines by sending JSON commands
// to a running app process, then checks both the statements it returns and the state the database
// holds afterwards. A test first calls start(), which saves the connections and sets the schema
// and prefix that t() and q() build names from. An edit then follows one path: loaded() turns the
// stored structure into a request, the test changes it, preview and apply get the same body, and
// structure() reads the result. TearDown() drops what was made on the servers; the SQLite file
// sits in the fixture's temporary directory.
enum class Kind { kSqlite, kPostgres, kMariaDb };

// The type names must be spelled as the engine reports them, because the alter test compares
// dataType with integer and big as plain strings. That is why MariaDB is given int(11) and not
// int.
struct Engine {
  Kind kind = Kind::kSqlite;
  std::string label{};
  std::string integer{};  // the engine's names for the types, as it reads them back
  std::string text{};
  std::string big{};
};

// The process id separates test processes running at once, and the counter separates calls inside
// one process: process 812 gets 812_0, then 812_1. The result holds digits and an underscore, so
// it can be appended to an identifier that starts with a letter.
std::string unique_suffix() {
  static std::atomic<int> counter{0};
  return std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

// Builds one column entry of a create or alter request. Without a default the defaultValue key is
// left out altogether, so "no default" stays distinct from a default that is an empty string.
Json column(const std::string& name, const std::string& type, bool nullable, bool key = false, bool autoinc = false,
            std::optional<std::string> default_value = std::nullopt) {
  Json out{{"name", name}, {"dataType", type}, {"isNullable", nullable}, {"isPrimaryKey", key},
           {"isAutoIncrement", autoinc}};
  if (default_value) out["defaultValue"] = *default_value;
  return out;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Engine. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Engine& engine, std::ostream* out) { *out << engine.label; }

// GoogleTest builds a new fixture object for each test, so a test has its own temporary directory,
// its own app process and its own set of saved connections. The engine comes from the test
// parameter.
class SchemaEditCommands : public ::testing::TestWithParam<Engine> {
 protected:
  Kind kind() const { return GetParam().kind; }
  bool sqlite() const { return kind() == Kind::kSqlite; }
  bool postgres() const { return kind() == Kind::kPostgres; }

  // Saves and opens "id" (read-write), saves and opens "ro" (read-only) and
  // saves "closed" without opening it, all on the same database. Returns
  // false when the server is missing (the test is then skipped or failed).
  bool start() {
    std::string settings;
    // settings holds bare JSON members without the surrounding braces, since save() below splices
    // it into the middle of a larger object. The path goes through Json().dump() so that
    // backslashes or quotes in it stay valid JSON.
    if (sqlite()) {
      settings = R"("dbType":"sqlite","host":"","port":0,"username":"","database":)" +
                 Json((home.path() / "shop.sqlite").string()).dump();
      schema = "";
      // Setting user_version writes the database header, so a real SQLite file is there before the
      // connections are opened, the read-only one included, though it has no tables yet.
      testing::sqlite_exec(home.path() / "shop.sqlite", "PRAGMA user_version = 1");
    } else {
      const auto server = testing::test_db_server(postgres() ? "QUORVEL_TEST_PG" : "QUORVEL_TEST_MY",
                                                  postgres() ? db::DbType::kPostgresql : db::DbType::kMariadb);
      // Leaving before the first save keeps id empty, and TearDown() takes an empty id to mean
      // there is nothing to clean up.
      if (!server) return false;
      const db::ConnectionTarget& record = server->record;
      // The password is JSON-escaped, while host, user name and database are pasted between quotes
      // as they are, so those three must hold no quote or backslash.
      settings = R"("dbType":")" + std::string(postgres() ? "postgresql" : "mariadb") + R"(","host":")" +
                 record.host + R"(","port":)" + std::to_string(record.port) + R"(,"username":")" + record.username +
                 R"(","database":")" + record.database + R"(","password":)" + Json(server->password).dump();
      // PostgreSQL gets a schema of its own, such as se_812_0. MariaDB works inside the configured
      // database, which other tests may share, so there the table prefix has to keep names apart.
      schema = postgres() ? "se_" + unique_suffix() : record.database;
    }
    // Only MariaDB needs a prefix: with se812_0_ the table items becomes se812_0_items. SQLite has
    // a file per test and PostgreSQL a schema per test, so their names stay bare.
    prefix = postgres() || sqlite() ? "" : "se" + unique_suffix() + "_";
    // The saved records differ in readOnly alone, so they reach the same database and a refusal on
    // one can be checked through another.
    const auto save = [&](bool read_only) {
      return app.ok("save_connection", R"({"input":{"projectId":"p","name":"n",)" + settings +
                                           R"(,"sslMode":"disable","pinned":false,"timeoutSecs":10,"readOnly":)" +
                                           (read_only ? "true" : "false") + "}}")
          .at("id")
          .get<std::string>();
    };
    id = save(false);
    ro = save(true);
    // Saved as writable and never connected. An error it gives therefore comes from the missing
    // connection and not from a read-only setting.
    closed = save(false);
    app.ok("connect", R"({"id":")" + id + R"("})");
    app.ok("connect", R"({"id":")" + ro + R"("})");
    // Has to follow the connect calls, because sql() runs on the open connection id. The later
    // hand-written SQL and the requests all name this schema.
    if (postgres()) sql("CREATE SCHEMA " + schema);
    return true;
  }

  // Also runs after a skipped test, when id may still be empty. SQLite needs no cleanup on a
  // server, as its file is in the temporary directory.
  void TearDown() override {
    if (id.empty() || sqlite()) return;
    if (postgres()) {
      app.call("execute_query", query_args("DROP SCHEMA IF EXISTS " + schema + " CASCADE"));
      // The _copy schema is made by the table DDL test alone; IF EXISTS lets this line run after
      // the other tests as well.
      app.call("execute_query", query_args("DROP SCHEMA IF EXISTS " + schema + "_copy CASCADE"));
      return;
    }
    const Json tables = app.ok("get_tables", Json{{"connectionId", id}, {"schema", schema}}.dump());
    // With foreign key checks off, a parent table can be dropped before its child, whatever order
    // the list comes in. The setting belongs to the session, so it is sent in one batch with the
    // drops and switched back on at the end.
    std::string drops = "SET FOREIGN_KEY_CHECKS = 0;";
    for (const Json& table : tables) {
      const std::string name = table.at("name");
      // get_tables lists the whole database, which other tests may be using. Without this test the
      // batch would drop their tables too.
      if (!name.starts_with(prefix)) continue;
      // MariaDB needs DROP VIEW for a view, so the reported tableType picks the statement.
      drops += (table.at("tableType") == "VIEW" ? " DROP VIEW `" : " DROP TABLE `") + name + "`;";
    }
    // Procedures are not taken from the table list above, so their names are read from
    // information_schema by the same prefix.
    const Json routines = app.call("execute_query", query_args("SELECT ROUTINE_NAME FROM information_schema.ROUTINES "
                                                               "WHERE ROUTINE_SCHEMA = DATABASE() AND ROUTINE_NAME "
                                                               "LIKE '" + prefix + "%'")).value;
    // A reply without rows, such as a failed lookup, leaves the batch with the table and view
    // drops gathered so far.
    if (routines.contains("rows")) {
      for (const Json& row : routines.at("rows")) drops += " DROP PROCEDURE `" + row.at(0).get<std::string>() + "`;";
    }
    app.call("execute_query", query_args(drops + " SET FOREIGN_KEY_CHECKS = 1"));
  }

  // Building the arguments through Json escapes quotes and line breaks in the SQL text, so a test
  // can pass any statement without preparing it.
  std::string query_args(const std::string& text) {
    return Json{{"connectionId", id}, {"sql", text}, {"onEvent", "__CHANNEL__:1"}, {"skipHistory", true}}.dump();
  }
  // Runs hand-written SQL on the writable connection, so start() must have succeeded. One call may
  // hold several statements separated by semicolons, as the cascade check does.
  Json sql(const std::string& text) { return app.ok("execute_query", query_args(text)); }

  // The table's name in this test's namespace.
  std::string t(const std::string& name) const { return prefix + name; }
  // The table qualified for hand-written SQL.
  std::string q(const std::string& name) const {
    // Gives "items" on SQLite, se_812_0."items" on PostgreSQL and `se812_0_items` on MariaDB. The
    // PostgreSQL schema can go unquoted because it is made of lower-case letters, digits and
    // underscores.
    if (sqlite()) return "\"" + t(name) + "\"";
    if (postgres()) return schema + ".\"" + t(name) + "\"";
    return "`" + t(name) + "`";
  }

  // body is taken by value, so adding connectionId leaves the caller's object untouched. Tests
  // rely on this when they send one body to the read-only, the closed and the open connection in
  // turn.
  Json request(const std::string& connection, Json body) {
    body["connectionId"] = connection;
    return Json{{"request", body}};
  }

  // Reads through id, whichever connection the test is about, so the answer shows what the
  // database holds. For a table that does not exist the reply has an empty columns list, which the
  // read-only test uses as proof that nothing was created.
  Json structure(const std::string& table) {
    return app.ok("get_table_structure", Json{{"connectionId", id}, {"schema", schema}, {"table", table}}.dump());
  }

  // The loaded state of `table` as the designer would send it back.
  Json loaded(const std::string& table) {
    // The same lists go in twice, once as the original and once as the wanted state. Sent back
    // unchanged they yield no statements, so whatever a test alters in the second copy is the
    // whole edit.
    const Json read = structure(table);
    Json state{{"schema", schema},
               {"tableName", table},
               {"originalColumns", read.at("columns")},
               {"columns", read.at("columns")},
               {"originalIndexes", read.at("indexes")},
               {"indexes", read.at("indexes")},
               {"originalForeignKeys", read.at("foreignKeys")},
               {"foreignKeys", read.at("foreignKeys")}};
    // The two comment members are added when the table has a comment; otherwise both stay absent,
    // so the unchanged state still shows no difference.
    if (!read.at("comment").is_null()) {
      state["originalComment"] = read.at("comment");
      state["comment"] = read.at("comment");
    }
    return state;
  }

  // A missing column comes back as JSON null, so callers can test is_null() for a column that
  // should be gone. Where a field is read directly, the column must exist.
  Json column_named(const Json& read, const std::string& name) {
    for (const Json& entry : read.at("columns")) {
      if (entry.at("name") == name) return entry;
    }
    return nullptr;
  }

  // Keeps the columns in key order, not table order, which is what lets a test see k1, k2 turn
  // into k2, k1. Two spellings of the key type are accepted, and a table without a primary key
  // gives an empty list.
  std::vector<std::string> key_columns(const Json& read) {
    std::vector<std::string> names;
    for (const Json& key : read.at("keys")) {
      const std::string type = key.at("keyType");
      if (type == "PRIMARY KEY" || type == "P") names = key.at("columns").get<std::vector<std::string>>();
    }
    return names;
  }

  // Must be declared before app: members are initialised in declaration order and app's
  // initialiser reads home.path(). Destruction runs the other way, so app goes before the
  // directory object it was given.
  testing::TempDir home;
  testing::QuorvelProcess app{home.path()};
  std::string id;
  std::string ro;
  std::string closed;
  // Empty on SQLite, the test's own schema on PostgreSQL and the configured database name on
  // MariaDB. It is sent in requests as it stands.
  std::string schema;
  std::string prefix;
};

// A macro and not a function, because FAIL() and GTEST_SKIP() return from the function they are
// written in; inside a helper they would leave the test body running without a server. Where the
// servers are required, a missing one is a failure and not a skip.
#define START_OR_SKIP()                                                                \
  if (!start()) {                                                                      \
    if (testing::db_servers_required()) FAIL() << GetParam().label << " variables missing"; \
    GTEST_SKIP() << "no test server";                                                  \
  }

// Takes a table through preview, create and read-back, then sends the read-back state in again and
// expects nothing left to alter.
TEST_P(SchemaEditCommands, CreatedTablesReadBackAsRequested) {
  START_OR_SKIP();
  const Engine& e = GetParam();
  // The cases fill this by position, so the order of the members matters. A case that needs a
  // later member has to spell out the earlier ones: noted passes two empty arrays to get to its
  // comment.
  struct Case {
    std::string name;
    Json columns;
    Json indexes = Json::array();
    Json foreign_keys = Json::array();
    std::optional<std::string> comment{};
  };
  // The order counts: parent has to exist before child, whose foreign key refers to it. The two
  // tables are used again in the cascade check after the loop. Case names are bare here and get
  // the prefix through t().
  const std::vector<Case> cases = {
      {"parent", Json::array({column("id", e.integer, false, true, true), column("note", e.text, true)})},
      {"pair", Json::array({column("a", e.integer, false, true), column("b", e.integer, false, true),
                            column("v", e.text, true)})},
      {"child",
       Json::array({column("id", e.integer, false, true, true), column("parent_id", e.integer, true)}),
       Json::array(),
       Json::array({Json{{"name", t("fk_child_parent")},
                         {"columns", {"parent_id"}},
                         {"referencedTable", t("parent")},
                         {"referencedColumns", {"id"}},
                         {"onDelete", "CASCADE"}}})},
      {"uniq",
       Json::array({column("id", e.integer, false, true, true), column("code", e.text, true)}),
       Json::array({Json{{"name", t("uq_code")}, {"columns", {"code"}}, {"isUnique", true}}})},
      {"defaults",
       Json::array({column("id", e.integer, false, true, true), column("who", e.text, true, false, false, "O'Brien"),
                    column("path", e.text, true, false, false, "C:\\temp"),
                    column("n", e.integer, false, false, false, "42")})},
      // SQLite reads a lone INTEGER key back as auto-increment (the rowid),
      // so every single-column key here is one.
      {"noted", Json::array({column("id", e.integer, false, true, true)}), Json::array(), Json::array(),
       "it's \"quoted\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json body{{"schema", schema}, {"tableName", t(c.name)}, {"columns", c.columns}, {"ifNotExists", false},
              {"indexes", c.indexes}, {"foreignKeys", c.foreign_keys}};
    if (c.comment) body["comment"] = *c.comment;
    const Json preview = app.ok("preview_create_table", request(id, body).dump());
    // Applying must report exactly the statements that the preview promised for the same body. A
    // mismatch ends the test, since the checks below would then describe some other table.
    ASSERT_EQ(app.ok("create_table", request(id, body).dump()), preview);

    const Json read = structure(t(c.name));
    ASSERT_EQ(read.at("columns").size(), c.columns.size());
    // Columns are matched by position, so the engine must keep the requested order. Names are
    // compared exactly, and the rest goes through column_definitions_equivalent, because an engine
    // can spell a type or default differently from the request.
    for (std::size_t i = 0; i < c.columns.size(); ++i) {
      const auto asked = core::read_json_text<ColumnDefinition>(c.columns[i].dump());
      const auto got = core::read_json_text<ColumnDefinition>(read.at("columns")[i].dump());
      EXPECT_EQ(got.name, asked.name);
      EXPECT_TRUE(db::ddl::column_definitions_equivalent(asked, got)) << read.at("columns")[i].dump();
    }
    for (const Json& index : c.indexes) {
      bool found = false;
      for (const Json& got : read.at("indexes")) {
        // Looks for the requested name anywhere in the list, so further indexes or another order
        // do not matter, but the one found must be unique.
        found = found || (got.at("name") == index.at("name") && got.at("isUnique") == true);
      }
      EXPECT_TRUE(found) << read.dump();
    }
    if (!c.foreign_keys.empty()) {
      if (sqlite()) {
        // On SQLite the table is created without the key, and the last statement is an SQL comment
        // that says so. The read-back therefore has to show no foreign key at all.
        EXPECT_EQ(preview.at("statements").back(),
                  "-- SQLite cannot add a foreign key to " + t(c.name) +
                      " after it was created. Recreate the table with the REFERENCES clause.");
        EXPECT_EQ(read.at("foreignKeys"), Json::array());
      } else {
        ASSERT_EQ(read.at("foreignKeys").size(), 1u) << read.dump();
        EXPECT_EQ(read.at("foreignKeys")[0].at("name"), t("fk_child_parent"));
        EXPECT_EQ(read.at("foreignKeys")[0].at("onDelete"), "CASCADE");
      }
    }
    if (c.comment) {
      if (sqlite()) {
        EXPECT_EQ(preview.at("statements").back(), "-- SQLite has no table comments (" + t(c.name) + ").");
      } else {
        EXPECT_EQ(read.at("comment"), *c.comment);
      }
    }
    EXPECT_EQ(app.ok("preview_alter_table", request(id, loaded(t(c.name))).dump()),
              Json::parse(R"({"statements":[]})"));
  }
  // The FK's cascade works on the engines that have it.
  if (!sqlite()) {
    // parent is new and its id is generated, so the inserted row gets id 1, which is the parent_id
    // that the child row (1, 1) names. Deleting that parent must remove the child through ON
    // DELETE CASCADE, so the count is 0.
    sql("INSERT INTO " + q("parent") + " (note) VALUES ('p'); INSERT INTO " + q("child") + " VALUES (1, 1)");
    sql("DELETE FROM " + q("parent"));
    EXPECT_EQ(sql("SELECT count(*) FROM " + q("child")).at("rows"), Json::parse("[[0]]"));
  }
}

// Each edit starts from the table as read back and is read back after it ran.
TEST_P(SchemaEditCommands, AlterEditsApplyAndReadBack) {
  START_OR_SKIP();
  const Engine& e = GetParam();
  // ref exists to be the target of the foreign key that is added to items further down, so it has
  // to be created up front.
  sql("CREATE TABLE " + q("ref") + " (id " + e.integer + " PRIMARY KEY)");
  sql("CREATE TABLE " + q("items") + " (id " + e.integer + " NOT NULL PRIMARY KEY, a " + e.text + ", b " + e.integer +
      ", c " + e.text + ")");
  std::string table = t("items");
  // Reloads the table for each edit, so the original half of the request is the current state and
  // not that of an earlier step. table is captured by reference: after the rename below, the same
  // lambda works on the new name.
  const auto edit = [&](const std::function<void(Json&)>& change) {
    Json body = loaded(table);
    change(body);
    const Json preview = app.ok("preview_alter_table", request(id, body).dump());
    EXPECT_EQ(app.ok("alter_table", request(id, body).dump()), preview);
    return preview.at("statements");
  };
  // Changes the entry in columns and leaves originalColumns alone, so the two halves differ by
  // just this edit. A name that matches no column changes nothing and raises no error.
  const auto set_column = [](Json& body, const std::string& name, const std::function<void(Json&)>& change) {
    for (Json& entry : body.at("columns")) {
      if (entry.at("name") == name) change(entry);
    }
  };
  const std::string refusal_tail =
      " in place. Create a new table with the definition you want, copy the rows over, and rename it.";

  // Rename.
  edit([&](Json& body) { set_column(body, "a", [](Json& c) { c["originalName"] = "a"; c["name"] = "a2"; }); });
  // The request paired originalName a with name a2, and the column has to be found under the new
  // name afterwards.
  EXPECT_FALSE(column_named(structure(table), "a2").is_null());

  // Retype, nullability, default set: SQLite refuses each with one line and
  // the table stays as it was.
  const Json changed = edit([&](Json& body) {
    set_column(body, "b", [&](Json& c) { c["dataType"] = e.big; });
    set_column(body, "c", [&](Json& c) { c["isNullable"] = false; c["defaultValue"] = "x"; });
  });
  Json read = structure(table);
  if (sqlite()) {
    // Both refused columns are gathered into one line, in table order, although three properties
    // were changed: the type of b, and the nullability and default of c.
    EXPECT_EQ(changed, Json::array({"-- SQLite cannot change b, c" + refusal_tail}));
    EXPECT_EQ(column_named(read, "b").at("dataType"), e.integer);
  } else {
    EXPECT_EQ(column_named(read, "b").at("dataType"), e.big);
    EXPECT_EQ(column_named(read, "c").at("isNullable"), false);
    // An engine can report a default as an expression, for instance 'x'::text on PostgreSQL, so
    // the text is normalised before it is compared with the plain x that was sent.
    EXPECT_EQ(db::ddl::normalize_default_value(column_named(read, "c").at("defaultValue").get<std::string>()), "x");
    // Default dropped.
    edit([&](Json& body) { set_column(body, "c", [](Json& c) { c.erase("defaultValue"); }); });
    // Reading through ColumnDefinition copes with a defaultValue that is absent as well as with
    // one that is present. Either way the normalised result must be no default.
    EXPECT_EQ(db::ddl::normalize_default_value(
                  core::read_json_text<ColumnDefinition>(column_named(structure(table), "c").dump()).default_value),
              std::nullopt);
  }

  // Add and drop, then an index and a foreign key.
  edit([&](Json& body) {
    // Leaving c out of columns while originalColumns still has it asks for a drop; d is in columns
    // alone, which asks for an add. The table then has id, a2, b and d, the four columns counted
    // after the rename.
    Json kept = Json::array();
    for (const Json& entry : body.at("columns")) {
      if (entry.at("name") != "c") kept.push_back(entry);
    }
    kept.push_back(column("d", e.integer, true));
    body["columns"] = kept;
  });
  read = structure(table);
  EXPECT_TRUE(column_named(read, "c").is_null());
  EXPECT_FALSE(column_named(read, "d").is_null());
  // A separate edit, because the index and the foreign key both need column d, which the previous
  // edit has just created.
  const Json keyed = edit([&](Json& body) {
    body["indexes"].push_back(Json{{"name", t("ix_d")}, {"columns", {"d"}}});
    body["foreignKeys"].push_back(Json{{"name", t("fk_d")}, {"columns", {"d"}}, {"referencedTable", t("ref")},
                                       {"referencedColumns", {"id"}}});
  });
  read = structure(table);
  ASSERT_FALSE(read.at("indexes").empty());
  bool indexed = false;
  for (const Json& index : read.at("indexes")) indexed = indexed || index.at("name") == t("ix_d");
  EXPECT_TRUE(indexed) << read.dump();
  // SQLite cannot add a foreign key to an existing table, so the index from this edit arrives
  // there and the key does not.
  EXPECT_EQ(read.at("foreignKeys").size(), sqlite() ? 0u : 1u) << keyed.dump();

  // Table rename with a comment.
  edit([&](Json& body) {
    body["newTableName"] = t("things");
    body["comment"] = "it's new";
  });
  // The request named the table by its old name and gave the new one in newTableName. From here on
  // the structure is found under the new name alone.
  table = t("things");
  read = structure(table);
  EXPECT_EQ(read.at("columns").size(), 4u);
  if (sqlite()) {
    EXPECT_TRUE(read.at("comment").is_null());
  } else {
    EXPECT_EQ(read.at("comment"), "it's new");
  }

  // Key reorder drops and re-adds the key.
  sql("CREATE TABLE " + q("pair") + " (k1 " + e.integer + " NOT NULL, k2 " + e.integer +
      " NOT NULL, PRIMARY KEY (k1, k2))");
  table = t("pair");
  // Swapping the two column entries is the whole edit. The key follows the order of the columns,
  // so k1, k2 becomes k2, k1 on the servers, while SQLite answers with a refusal line and keeps
  // the old key.
  const Json reordered = edit([&](Json& body) {
    std::swap(body["columns"][0], body["columns"][1]);
  });
  if (sqlite()) {
    EXPECT_EQ(reordered, Json::array({"-- SQLite cannot change the primary key" + refusal_tail}));
    EXPECT_EQ(key_columns(structure(table)), (std::vector<std::string>{"k1", "k2"}));
  } else {
    EXPECT_EQ(key_columns(structure(table)), (std::vector<std::string>{"k2", "k1"}));
  }
}

// Pins down that an alter is not all or nothing: it stops at the first error, and what ran before
// that stays in the database.
TEST_P(SchemaEditCommands, SecondOfThreeStatementsFailingLeavesTheFirstAndSendsNoThird) {
  START_OR_SKIP();
  const Engine& e = GetParam();
  sql("CREATE TABLE " + q("s3") + " (id " + e.integer + " PRIMARY KEY)");
  Json body = loaded(t("s3"));
  body["columns"].push_back(column("p", e.integer, true));
  // The type text goes into the statement as written, so the unclosed CHECK ( makes this one a
  // syntax error while the additions of p and r remain valid.
  body["columns"].push_back(column("bad", e.integer + " CHECK (", true));
  body["columns"].push_back(column("r", e.integer, true));
  const Json statements = app.ok("preview_alter_table", request(id, body).dump()).at("statements");
  // Three added columns must give three separate statements, or "second" would not mean the broken
  // one. The size is also needed before statements[1] is read below.
  ASSERT_EQ(statements.size(), 3u);
  const std::string error = app.err("alter_table", request(id, body).dump());
  // The second statement's own error: the server names that statement.
  if (sqlite()) {
    EXPECT_EQ(error, "Query error: incomplete input");
  } else {
    std::string second = statements[1];
    // Drops the closing semicolon, since the error text quotes the statement without it.
    second.pop_back();
    EXPECT_NE(error.find("--- SQL ---\n" + second + "\n--- Error ---\n"), std::string::npos) << error;
  }
  // p was added by the first statement and stays, bad failed, and r was not reached.
  const Json read = structure(t("s3"));
  EXPECT_FALSE(column_named(read, "p").is_null());
  EXPECT_TRUE(column_named(read, "bad").is_null());
  EXPECT_TRUE(column_named(read, "r").is_null());
}

TEST_P(SchemaEditCommands, ReadOnlyRefusesEveryApplyAndClosedConnectionsOnlyPreview) {
  START_OR_SKIP();
  const Engine& e = GetParam();
  // Shared by the refused create, the later previews and the final check that the table was not
  // made.
  const Json create{{"schema", schema}, {"tableName", t("ro")}, {"ifNotExists", false},
                    {"columns", Json::array({column("id", e.integer, false, true)})}};
  struct Apply {
    std::string command;
    Json body;
  };
  // None of the named objects exists. The read-only message comes back even so, which shows that
  // the refusal is decided before the database is asked about the object.
  const std::vector<Apply> applies = {
      {"create_table", create},
      {"drop_table", Json{{"schema", schema}, {"tableName", t("ro")}}},
      {"rename_schema_object",
       Json{{"schema", schema}, {"oldName", t("ro")}, {"newName", t("ro2")}, {"tableType", "BASE TABLE"}}},
      {"apply_definition", Json{{"schema", schema}, {"name", t("v")}, {"tableType", "VIEW"},
                                {"definition", "CREATE VIEW " + q("v") + " AS SELECT 1 AS one"}}},
  };
  for (const Apply& apply : applies) {
    SCOPED_TRACE(apply.command);
    const std::string refused = app.err(apply.command, request(ro, apply.body).dump());
    // The start and the end are checked apart because the word between them is the kind of
    // statement, which changes with the command.
    EXPECT_TRUE(refused.starts_with("This connection is read-only, so ")) << refused;
    EXPECT_TRUE(refused.ends_with(" statements cannot run. Turn off read-only in the connection settings to allow it."))
        << refused;
    EXPECT_EQ(app.err(apply.command, request(closed, apply.body).dump()), "Not connected");
  }
  // SQLite is left out because create_schema has its own refusal there, checked in the rename and
  // drop test.
  if (!sqlite()) {
    EXPECT_EQ(app.err("create_schema", request(ro, Json{{"schemaName", "x"}}).dump()),
              "This connection is read-only, so CREATE statements cannot run. Turn off read-only in the connection "
              "settings to allow it.");
  }
  // A preview needs no open connection, and its text must not depend on whether there is one.
  EXPECT_EQ(app.ok("preview_create_table", request(closed, create).dump()),
            app.ok("preview_create_table", request(id, create).dump()));
  // Unlike the create preview, the DDL is read from the database, so a closed connection is an
  // error here.
  EXPECT_EQ(app.err("get_table_ddl", Json{{"connectionId", closed}, {"schema", schema}, {"table", "x"}}.dump()),
            "Not connected");
  EXPECT_TRUE(structure(t("ro")).at("columns").empty());
  // Even a preview looks the connection up among the saved ones, so an unknown id fails. rfind
  // with position 0 tests that the message starts with the given text.
  EXPECT_EQ(app.err("preview_create_table", request("nope", create).dump()).rfind("Store error: ", 0), 0u);
}

TEST_P(SchemaEditCommands, RenamesAndDropsObjects) {
  START_OR_SKIP();
  const Engine& e = GetParam();
  sql("CREATE TABLE " + q("old") + " (id " + e.integer + ")");
  const Json renamed = app.ok("rename_schema_object",
                              request(id, Json{{"schema", schema}, {"oldName", t("old")}, {"newName", t("new")},
                                               {"tableType", "BASE TABLE"}})
                                  .dump());
  EXPECT_EQ(renamed.at("statements").size(), 1u);
  EXPECT_FALSE(structure(t("new")).at("columns").empty());
  sql("CREATE VIEW " + q("v") + " AS SELECT 1 AS one");
  const Json view = app.ok("rename_schema_object", request(id, Json{{"schema", schema}, {"oldName", t("v")},
                                                                    {"newName", t("v2")}, {"tableType", "VIEW"}})
                                                       .dump());
  // The SQLite reply is an SQL comment and nothing is renamed, so the view keeps its old name
  // there.
  if (sqlite()) {
    EXPECT_EQ(view.at("statements")[0],
              "-- SQLite cannot rename the view " + t("v") + ". Drop it and create it again with the new name.");
  }
  // The drop below has to name the view as it is now called: v on SQLite, where the rename was
  // refused, and v2 elsewhere.
  const std::string view_name = sqlite() ? t("v") : t("v2");
  EXPECT_EQ(app.ok("drop_table", request(id, Json{{"schema", schema}, {"tableName", view_name}, {"tableType", "VIEW"}})
                                     .dump())
                .at("statements")
                .size(),
            1u);
  // A null tableType is handled as a plain table, as the DROP TABLE at the start of the statement
  // shows.
  const Json dropped = app.ok("drop_table", request(id, Json{{"schema", schema}, {"tableName", t("new")},
                                                             {"tableType", nullptr}})
                                                .dump());
  EXPECT_TRUE(dropped.at("statements")[0].get<std::string>().starts_with("DROP TABLE "));
  const Json tables = app.ok("get_tables", Json{{"connectionId", id}, {"schema", schema}}.dump());
  for (const Json& table : tables) {
    EXPECT_NE(table.at("name"), t("new"));
    EXPECT_NE(table.at("name"), view_name);
  }
  // Some SQLite requests fail with an error, others return a comment line as their statement. In
  // the last one the name p, line break, q comes back as "p q": with the break kept, q would fall
  // outside the comment and be run as SQL.
  if (sqlite()) {
    EXPECT_EQ(app.err("rename_schema_object", request(id, Json{{"schema", ""}, {"oldName", "f"}, {"newName", "g"},
                                                               {"tableType", "FUNCTION"}})
                                                  .dump()),
              "SQLite has no functions.");
    EXPECT_EQ(app.err("create_schema", request(id, Json{{"schemaName", "s"}}).dump()),
              "A SQLite file has a single schema. Open another file to work with another database.");
    // A refusal line is applied like a statement and runs nothing.
    EXPECT_EQ(app.ok("drop_table", request(id, Json{{"schema", ""}, {"tableName", "p\nq"}, {"tableType", "PROCEDURE"}})
                                       .dump()),
              Json::parse(R"({"statements":["-- SQLite has no procedures (p q)."]})"));
  } else if (postgres()) {
    // This schema is neither the test's own nor its _copy, so TearDown() does not know it and it
    // is dropped by hand below. The blanks and the tab around the requested name must be trimmed
    // before quoting.
    const std::string name = "se_" + unique_suffix() + "_x";
    EXPECT_EQ(app.ok("create_schema", request(id, Json{{"schemaName", "  " + name + "\t"}}).dump()).at("statements"),
              Json::array({"CREATE SCHEMA \"" + name + "\";"}));
    sql("DROP SCHEMA \"" + name + "\"");
  }
  // These run on SQLite too, where a valid name is refused because a file has a single schema.
  // Getting the invalid-characters message there shows that the name is checked first.
  for (const std::string bad : {"sales.2024", "a b", "x;drop", "a/b"}) {
    EXPECT_EQ(app.err("create_schema", request(id, Json{{"schemaName", bad}}).dump()),
              "Schema name contains invalid characters (no spaces, dots, or SQL fragments)");
  }
  // Trimming comes before the checks, so a name made of blanks is reported as empty and not as
  // holding invalid characters.
  EXPECT_EQ(app.err("create_schema", request(id, Json{{"schemaName", " \t"}}).dump()), "Schema name cannot be empty");
}

TEST_P(SchemaEditCommands, PostgresDropsAKeyByItsRealNameOnALongTableName) {
  if (GetParam().kind != Kind::kPostgres) GTEST_SKIP() << "a PostgreSQL key name";
  START_OR_SKIP();
  // PostgreSQL keeps 63 bytes of an identifier. The 60-letter table name fits, but adding _pkey
  // makes 65, so a key name guessed from the table could not match a real one.
  const std::string table(60, 'k');
  sql("CREATE TABLE " + schema + "." + table + " (id integer CONSTRAINT my_pk PRIMARY KEY, v integer NOT NULL)");
  Json body = loaded(table);
  // Moves the primary key from id to v. v was created NOT NULL, so the edit is limited to dropping
  // one key and adding the other.
  body["columns"][0]["isPrimaryKey"] = false;
  body["columns"][1]["isPrimaryKey"] = true;
  const Json applied = app.ok("alter_table", request(id, body).dump());
  // The open connection is asked for the key's real name. With a guessed name IF EXISTS would skip
  // the drop silently, and the second primary key would then be rejected.
  EXPECT_EQ(applied.at("statements")[0],
            "ALTER TABLE \"" + schema + "\".\"" + table + "\" DROP CONSTRAINT IF EXISTS \"my_pk\";")
      << applied.dump();
  // Shows that the key really moved; the statement text alone would not prove it.
  EXPECT_EQ(key_columns(structure(table)), std::vector<std::string>{"v"});
  // A closed connection cannot be asked: its preview keeps the default name.
  const Json preview = app.ok("preview_alter_table", request(closed, body).dump());
  EXPECT_EQ(preview.at("statements")[0],
            "ALTER TABLE \"" + schema + "\".\"" + table + "\" DROP CONSTRAINT IF EXISTS \"" + table + "_pkey\";");
}

TEST_P(SchemaEditCommands, ObjectDdlAppliesUnchangedWithReplace) {
  if (sqlite()) GTEST_SKIP() << "views and routines of the servers";
  START_OR_SKIP();
  // On PostgreSQL the prefix is empty, so t("v") and the literal v in this branch are the same
  // view.
  if (postgres()) {
    sql("CREATE VIEW " + q("v") + " AS SELECT 1 AS one");
    const std::string ddl = app.ok("get_object_ddl", request(id, Json{{"schema", schema}, {"name", t("v")},
                                                                      {"tableType", "VIEW"}})
                                                         .dump());
    EXPECT_TRUE(ddl.starts_with("CREATE OR REPLACE VIEW \"" + schema + "\".\"v\" AS\n")) << ddl;
    const Json body{{"schema", schema}, {"name", "v"}, {"tableType", "VIEW"}, {"definition", ddl},
                    {"replaceExisting", true}};
    const Json preview = app.ok("preview_apply_definition", request(id, body).dump());
    // The definition already begins with CREATE OR REPLACE, so replacing takes one statement and
    // no drop in front of it.
    ASSERT_EQ(preview.at("statements").size(), 1u);
    EXPECT_EQ(app.ok("apply_definition", request(id, body).dump()), preview);
  } else {
    // The semicolons inside the body are the point: the procedure must travel as one statement and
    // not be cut at SELECT 1.
    sql("CREATE PROCEDURE " + q("proc") + "() BEGIN SELECT 1; SELECT 2; END");
    const std::string ddl = app.ok("get_object_ddl", request(id, Json{{"schema", schema}, {"name", t("proc")},
                                                                      {"tableType", "PROCEDURE"}})
                                                         .dump());
    EXPECT_NE(ddl.find("BEGIN SELECT 1; SELECT 2; END"), std::string::npos) << ddl;
    const Json body{{"schema", schema}, {"name", t("proc")}, {"tableType", "PROCEDURE"}, {"definition", ddl},
                    {"replaceExisting", true}};
    const Json applied = app.ok("apply_definition", request(id, body).dump());
    // For a procedure on MariaDB, replacing means a drop followed by the definition, which gets
    // just a closing semicolon. Reading the DDL again afterwards must give the same text, so
    // repeated round trips do not change it.
    EXPECT_EQ(applied.at("statements"),
              Json::array({"DROP PROCEDURE IF EXISTS `" + schema + "`.`" + t("proc") + "`;", ddl + ";"}));
    EXPECT_EQ(app.ok("get_object_ddl", request(id, Json{{"schema", schema}, {"name", t("proc")},
                                                        {"tableType", "PROCEDURE"}})
                                           .dump()),
              ddl);
  }
  // Semicolons and blanks do not count as a definition, so this is refused instead of being sent.
  EXPECT_EQ(app.err("apply_definition", request(id, Json{{"schema", schema}, {"name", "v"}, {"tableType", "VIEW"},
                                                         {"definition", " ;; "}})
                                            .dump()),
            "Definition is empty");
}

TEST_P(SchemaEditCommands, PostgresTableDdlRecreatesAnEqualTableElsewhere) {
  if (GetParam().kind != Kind::kPostgres) GTEST_SKIP() << "PostgreSQL's table DDL";
  START_OR_SKIP();
  const std::string copy = schema + "_copy";
  sql("CREATE SCHEMA " + copy);
  // parent is made in both schemas because the rewritten DDL will refer to the one in the copy,
  // which has to exist before child is created there.
  for (const std::string& in : {schema, copy}) sql("CREATE TABLE " + in + ".parent (id integer PRIMARY KEY)");
  // Puts an identity key, a named foreign key with an action, a default and a separate index into
  // one table, so that losing one of them from the DDL makes the final comparison fail.
  sql("CREATE TABLE " + schema + ".child (id integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY, parent_id integer "
      "CONSTRAINT child_parent REFERENCES " + schema + ".parent (id) ON DELETE CASCADE, code text DEFAULT 'x'); "
      "CREATE INDEX child_parent_ix ON " + schema + ".child (parent_id)");
  const std::string ddl =
      app.ok("get_table_ddl", Json{{"connectionId", id}, {"schema", schema}, {"table", "child"}}.dump());
  EXPECT_NE(ddl.find("GENERATED ALWAYS AS IDENTITY"), std::string::npos) << ddl;
  // Both commands have to give the same text for a table.
  EXPECT_EQ(app.ok("get_object_ddl", request(id, Json{{"schema", schema}, {"name", "child"},
                                                      {"tableType", "BASE TABLE"}})
                                         .dump()),
            ddl);
  // Points the DDL at the copy by replacing each quoted schema name that is followed by a dot. For
  // se_812_0 that swaps 10 characters, quotes included, and leaves the dot; the search then goes
  // on behind the inserted name.
  std::string moved = ddl;
  for (std::size_t at = moved.find("\"" + schema + "\"."); at != std::string::npos;
       at = moved.find("\"" + schema + "\".", at)) {
    moved.replace(at, schema.size() + 2, "\"" + copy + "\"");
    at += copy.size() + 2;
  }
  sql(moved);
  Json original = app.ok("get_table_structure", Json{{"connectionId", id}, {"schema", schema}, {"table", "child"}}.dump());
  Json copied = app.ok("get_table_structure", Json{{"connectionId", id}, {"schema", copy}, {"table", "child"}}.dump());
  // The schema a foreign key refers to is the one difference expected between the two tables, so
  // it is removed from both in place before they are compared as a whole.
  for (Json* read : {&original, &copied}) {
    for (Json& key : (*read)["foreignKeys"]) key.erase("referencedSchema");
  }
  EXPECT_EQ(copied, original);
  // The copy's identity is still ALWAYS: it refuses an explicit value.
  const std::string refused = app.err(
      "execute_query",
      Json{{"connectionId", id}, {"sql", "INSERT INTO " + copy + ".child (id) VALUES (5)"}, {"onEvent", "__CHANNEL__:1"}}
          .dump());
  // PostgreSQL words this refusal as a non-DEFAULT value for an identity column. A BY DEFAULT
  // identity would have accepted the 5, so the check tells the two kinds apart.
  EXPECT_NE(refused.find("non-DEFAULT"), std::string::npos) << refused;
}

// Runs the tests above once for each engine. The label becomes the end of the test name, so labels
// must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Engines, SchemaEditCommands,
    ::testing::Values(Engine{Kind::kSqlite, "SQLite", "INTEGER", "TEXT", "BIGINT"},
                      Engine{Kind::kPostgres, "PostgreSQL", "integer", "text", "bigint"},
                      Engine{Kind::kMariaDb, "MariaDB", "int(11)", "varchar(40)", "bigint(20)"}),
    [](const ::testing::TestParamInfo<Engine>& info) { return info.param.label; });

}  // namespace schema_edit_commands_integration_test
}  // namespace quorvel
