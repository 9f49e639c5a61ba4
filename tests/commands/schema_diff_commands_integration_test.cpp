// Pending changes, publishing, drift and discarding over the real binary on
// SQLite, PostgreSQL and MariaDB: live DDL after a baseline is reported as
// reviewable operations, published as a version whose statements rebuild the
// same schema elsewhere, and drift made behind the repository's back is
// reported and discarded without losing rows.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>

#include "core/json.hpp"
#include "support/db_servers.hpp"
#include "support/file_text.hpp"
#include "support/quorvel_process.hpp"
#include "support/sqlite_rows.hpp"
#include "support/temp_dir.hpp"

namespace quorvel {
// Named after the file: a unity build compiles the program's test files
// together, where helpers of the same name would collide.
namespace schema_diff_commands_integration_test {

namespace fs = std::filesystem;

// Checks the path from a stored baseline to a published or discarded change. A test opens a scope
// of its own, creates a starting schema, stores it as the baseline under the project directory,
// then changes the live database with plain DDL. The commands compare the live schema with the
// stored snapshot, so the baseline must come before the changes. Publishing moves the snapshot to
// the live schema and writes a version file, while discarding moves the live schema back to the
// snapshot. Requests are assembled as JSON text, with free text escaped by this helper.
std::string quoted(const std::string& text) { return core::Json(text).dump(); }

struct Engine {
  std::string db_type;
  db::DbType type = db::DbType::kSqlite;
  std::string prefix;  // of the server's variables; empty for SQLite
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the same namespace as Engine.
void PrintTo(const Engine& engine, std::ostream* out) { *out << engine.db_type; }

// Used both as parameters of the shared suite and directly by the single-engine tests, which have
// no parameter to read.
const Engine kSqlite{"sqlite", db::DbType::kSqlite, ""};
const Engine kPostgres{"postgresql", db::DbType::kPostgresql, "QUORVEL_TEST_PG"};
const Engine kMariadb{"mariadb", db::DbType::kMariadb, "QUORVEL_TEST_MY"};

// Works with two connections. `admin` is opened on the server's own database and runs the DDL with
// qualified names; `id` is opened on the test's scope and is the one the schema commands compare.
// On SQLite both are the same connection.
class SchemaDiffCommands : public ::testing::TestWithParam<Engine> {
 protected:
  // Opens the engine's connection on a scope of this test only (a file, a
  // schema or a database); false when the server is missing (skipped).
  bool open(const Engine& engine, bool read_only_twin = false) {
    // Kept because reset_scope and TearDown need the engine too, and GetParam cannot be used in
    // the tests that run without a parameter.
    engine_ = engine;
    if (engine.type == db::DbType::kSqlite) {
      testing::sqlite_exec(home.path() / "shop.sqlite", "SELECT 1");
      id = save_and_connect(R"("dbType":"sqlite","host":"","port":0,"username":"","database":)" +
                            quoted((home.path() / "shop.sqlite").string()));
      // `scope` stays empty on this path, so t() returns bare names and TearDown has nothing to
      // drop.
      admin = id;
      return true;
    }
    const auto server = testing::test_db_server(engine.prefix, engine.type);
    // Returns before `scope` is set, so TearDown sends no statement when there is no server.
    if (!server) return false;
    const db::ConnectionTarget& target = server->record;
    const std::string common = R"("dbType":")" + engine.db_type + R"(","host":")" + target.host +
                               R"(","port":)" + std::to_string(target.port) + R"(,"username":")" + target.username +
                               R"(","password":)" + quoted(server->password);
    // Opened first because the scoped connection needs a schema or database that does not exist
    // yet; reset_scope creates it through this one.
    admin = save_and_connect(common + R"(,"database":")" + target.database + R"(")");
    // The process id keeps test processes running side by side on one server apart, and the test
    // name separates tests within a process.
    scope = "schema_diff_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : scope) {
      // Lower case matters because the name is used unquoted in the DDL: PostgreSQL folds it, and
      // the expected texts must match the folded form. The cast to unsigned char is needed because
      // std::isalnum is undefined for negative values.
      c = std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(static_cast<unsigned char>(c))) : '_';
    }
    // PostgreSQL shortens names beyond 63 bytes, and MariaDB refuses database names over 64
    // characters. With process id 42, the name
    // "PublishedStatementsRebuildThePublishedSchema/postgresql" gives 59 characters up to the
    // slash, so the cut keeps the underscore that replaces the slash and drops the engine's name.
    scope = scope.substr(0, 60);
    reset_scope();
    // The scope is a schema inside the server's database on PostgreSQL, but a database of its own
    // on MariaDB.
    const std::string scoped = engine.type == db::DbType::kPostgresql
                                   ? R"(,"database":")" + target.database + R"(","schema":")" + scope + R"(")"
                                   : R"(,"database":")" + scope + R"(")";
    id = save_and_connect(common + scoped);
    // Same target as `id`, differing only in the flag, so a refusal on this connection comes from
    // its being read-only.
    if (read_only_twin) read_only_id = save_and_connect(common + scoped + R"(,"readOnly":true)");
    return true;
  }

  void TearDown() override {
    // An empty scope means SQLite or a missing server. The SQLite file needs no statement here, as
    // it lives in the temporary directory.
    if (!scope.empty()) {
      run(engine_.type == db::DbType::kPostgresql ? "DROP SCHEMA IF EXISTS " + scope + " CASCADE"
                                                  : "DROP DATABASE IF EXISTS " + scope);
    }
  }

  // Drops this test's objects; on the server engines the scope is created
  // first when it does not exist yet. Objects are dropped one by one: the
  // scoped connection's sessions keep their database or search path.
  void reset_scope() {
    if (engine_.type == db::DbType::kPostgresql) {
      run("CREATE SCHEMA IF NOT EXISTS " + scope);
    } else if (engine_.type == db::DbType::kMariadb) {
      run("CREATE DATABASE IF NOT EXISTS " + scope);
    }
    // Views go before the tables they select from, because PostgreSQL refuses to drop a table that
    // a view still uses.
    for (const char* view : {"recent", "v_keep", "v_extra"}) run("DROP VIEW IF EXISTS " + t(view));
    if (engine_.type == db::DbType::kPostgresql) run("DROP FUNCTION IF EXISTS " + t("twice") + "(int)");
    if (engine_.type == db::DbType::kMariadb) run("DROP FUNCTION IF EXISTS " + t("twice"));
    // `orders` comes before `customers` because a test adds a foreign key from the first to the
    // second, and the referenced table cannot be dropped while that key exists.
    for (const char* table : {"orders", "customers", "old_log"}) run("DROP TABLE IF EXISTS " + t(table));
  }

  // The admin connection does not work inside the scope, so its statements need the qualified
  // name.
  std::string t(const std::string& name) const { return scope.empty() ? name : scope + "." + name; }

  // Called twice by the rebuild test, so the replay begins from exactly the schema that the
  // baseline was taken from.
  void create_starting_schema() {
    run("CREATE TABLE " + t("customers") + " (id int PRIMARY KEY, name varchar(40))");
    run("CREATE TABLE " + t("orders") + " (id int PRIMARY KEY, customer_id int, qty int, note varchar(40))");
    run("CREATE TABLE " + t("old_log") + " (id int PRIMARY KEY)");
  }

  // `input_members` is raw JSON without a leading comma, placed last in the input object. The
  // returned id is already connected.
  std::string save_and_connect(const std::string& input_members) {
    const std::string saved =
        app.ok("save_connection", R"({"input":{"projectId":"p","name":"n","sslMode":"disable",)"
                                  R"("pinned":false,"timeoutSecs":10,)" +
                                      input_members + "}}")
            .at("id")
            .get<std::string>();
    app.ok("connect", R"({"id":")" + saved + R"("})");
    return saved;
  }

  // An empty `on` means the admin connection. SQL with unqualified names has to pass `id` instead,
  // or it would act outside the scope.
  core::Json run(const std::string& sql, const std::string& on = "") {
    return app.ok("execute_query", R"({"connectionId":")" + (on.empty() ? admin : on) + R"(","sql":)" + quoted(sql) +
                                       R"(,"onEvent":"__CHANNEL__:1"})");
  }

  // For commands that take their arguments at the top level; request() is for those that expect
  // them inside a "request" object.
  std::string args() const {
    return R"({"connectionId":")" + id + R"(","projectPath":)" + quoted(project.string()) + "}";
  }
  // `extra` is appended as raw JSON and must start with a comma. An empty `connection` means the
  // scoped one.
  std::string request(const std::string& extra = "", const std::string& connection = "") const {
    return R"({"request":{"connectionId":")" + (connection.empty() ? id : connection) + R"(","projectPath":)" +
           quoted(project.string()) + extra + "}}";
  }

  // "kind | objectPath | label" per operation, checking that `order` runs
  // without gaps.
  static std::vector<std::string> summarize(const core::Json& operations) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < operations.size(); ++i) {
      // Positions count from 0, so three operations must carry 0, 1 and 2. A partial publish keeps
      // the positions of the whole diff and cannot be checked with this helper.
      EXPECT_EQ(operations[i].at("order"), i);
      lines.push_back(operations[i].at("kind").get<std::string>() + " | " +
                      operations[i].at("objectPath").get<std::string>() + " | " +
                      operations[i].at("label").get<std::string>());
    }
    return lines;
  }

  std::string file(const std::string& name) const { return testing::read_file_text(project / "db" / name); }

  testing::TempDir home;
  fs::path project = home.path() / "project";
  testing::QuorvelProcess app{home.path()};
  Engine engine_{};
  std::string scope{};
  std::string id{};
  std::string admin{};
  std::string read_only_id{};
};

// What each engine reports for the same live changes; types as its catalog
// writes them.
std::vector<std::string> expected_operations(const Engine& engine, const std::string& scope) {
  // Shorter than the other lists because the test leaves out the function, the type change and the
  // foreign key on SQLite. The order is that of the report, not of the DDL: the view comes first
  // although it was created near the end, and the dropped table comes last.
  if (engine.type == db::DbType::kSqlite) {
    return {"add_view | recent | + View recent", "rename_column | orders.remark | ~ Column note → remark",
            "add_column | orders.extra | + Column extra INT",
            "add_index | orders.orders_qty | + Index orders_qty (qty)", "drop_table | old_log | - Table old_log"};
  }
  // The catalog's spelling appears here: a column added as INT is reported as integer. The foreign
  // key names its target with the schema, which is why the scope is passed in.
  if (engine.type == db::DbType::kPostgresql) {
    return {"add_view | recent | + View recent",
            "add_routine | twice | + Function twice",
            "rename_column | orders.remark | ~ Column note → remark",
            "modify_column | orders.qty | ~ Column qty (type integer → bigint)",
            "add_column | orders.extra | + Column extra integer",
            "add_foreign_key | orders.orders_customer | + Foreign key orders_customer (customer_id → " + scope +
                ".customers(id))",
            "add_index | orders.orders_qty | + Index orders_qty (qty)",
            "drop_table | old_log | - Table old_log"};
  }
  // MariaDB's catalog adds display widths and the implicit default, so INT becomes "int(11)
  // DEFAULT NULL" and bigint becomes "bigint(20)".
  return {"add_view | recent | + View recent",
          "add_routine | twice | + Function twice",
          "rename_column | orders.remark | ~ Column note → remark",
          "modify_column | orders.qty | ~ Column qty (type int(11) → bigint(20))",
          "add_column | orders.extra | + Column extra int(11) DEFAULT NULL",
          "add_foreign_key | orders.orders_customer | + Foreign key orders_customer (customer_id → " + scope +
              ".customers(id))",
          "add_index | orders.orders_qty | + Index orders_qty (qty)",
          "drop_table | old_log | - Table old_log"};
}

TEST_P(SchemaDiffCommands, PublishedStatementsRebuildThePublishedSchema) {
  const Engine& engine = GetParam();
  if (!open(engine)) {
    // A missing server is a failure where the environment demands servers and a skip elsewhere.
    if (testing::db_servers_required()) FAIL() << engine.prefix << " variables are missing";
    GTEST_SKIP();
  }
  create_starting_schema();
  app.ok("establish_base_snapshot_cmd", args());

  // SQLite has neither a statement to change a column's type nor stored functions, so it takes no
  // branch here.
  if (engine.type == db::DbType::kPostgresql) {
    run("ALTER TABLE " + t("orders") + " ALTER COLUMN qty TYPE bigint");
    run("CREATE FUNCTION " + t("twice") + "(x int) RETURNS int AS $$ SELECT x * 2 $$ LANGUAGE sql");
  } else if (engine.type == db::DbType::kMariadb) {
    run("ALTER TABLE " + t("orders") + " MODIFY COLUMN qty bigint");
    run("CREATE FUNCTION " + t("twice") + "(x INT) RETURNS INT DETERMINISTIC RETURN x * 2");
  }
  run("ALTER TABLE " + t("orders") + " RENAME COLUMN note TO remark");
  run("ALTER TABLE " + t("orders") + " ADD COLUMN extra INT");
  run("CREATE INDEX orders_qty ON " + t("orders") + " (qty)");
  // Comes after the type change above, since PostgreSQL refuses to alter the type of a column that
  // a view uses.
  run("CREATE VIEW " + t("recent") + " AS SELECT id, qty FROM " + t("orders"));
  run("DROP TABLE " + t("old_log"));
  // SQLite accepts a foreign key only as part of CREATE TABLE.
  if (engine.type != db::DbType::kSqlite) {
    run("ALTER TABLE " + t("orders") + " ADD CONSTRAINT orders_customer FOREIGN KEY (customer_id) REFERENCES " +
        t("customers") + " (id)");
  }

  const core::Json pending = app.ok("get_pending_changes_cmd", request());
  EXPECT_TRUE(pending.at("hasPending").get<bool>());
  // The captured schema is left out unless the request asks for it with includeLiveSnapshot.
  EXPECT_FALSE(pending.contains("liveSnapshot"));
  EXPECT_EQ(summarize(pending.at("operations")), expected_operations(engine, scope)) << pending.dump();
  EXPECT_EQ(pending.at("pendingCount"), pending.at("operations").size());

  // Must run before the publish, which moves the baseline and leaves nothing to preview. The two
  // sets of statements are then compared, so what was shown is what gets published.
  const core::Json preview = app.ok("preview_publish_cmd", request());
  // The spaces around the name are deliberate: the version file below must hold "first".
  const core::Json published = app.ok("publish_schema_cmd", request(R"(,"versionName":" first ")"));
  EXPECT_EQ(published.at("version"), 1);
  EXPECT_TRUE(published.at("snapshotUpdated").get<bool>());
  EXPECT_EQ(published.at("statements"), preview.at("statements"));
  EXPECT_EQ(published.at("operations"), pending.at("operations"));
  // Publishing made the live schema the new baseline, so nothing is pending, and a second publish
  // is refused instead of writing an empty version.
  EXPECT_FALSE(app.ok("get_pending_changes_cmd", request()).at("hasPending").get<bool>());
  EXPECT_EQ(app.err("publish_schema_cmd", request()), "Store error: No hay cambios pendientes");

  const core::Json version = core::parse_json(file("versions/v0001.json"));
  EXPECT_EQ(version.at("name"), "first");
  EXPECT_EQ(version.at("statements"), published.at("statements"));
  EXPECT_EQ(core::parse_json(file("schema.versions.json")).at("currentVersion"), 1);

  // The same statements on the starting schema give the published one.
  reset_scope();
  create_starting_schema();
  // On the scoped connection: MariaDB writes view and routine names without
  // their database.
  for (const core::Json& statement : version.at("statements")) run(statement.get<std::string>(), id);
  // The stored snapshot is the published schema by now, and the live one was rebuilt from the
  // version's statements alone. No drift means that the two agree.
  const core::Json replayed = app.ok("diff_snapshots_cmd", args());
  EXPECT_FALSE(replayed.at("hasDrift").get<bool>()) << replayed.dump();
}

TEST_P(SchemaDiffCommands, DriftIsReportedAndDiscardedWithoutLosingRows) {
  const Engine& engine = GetParam();
  if (engine.type == db::DbType::kSqlite) GTEST_SKIP() << "SQLite cannot rename back through ALTER of keys";
  if (!open(engine, true)) {
    if (testing::db_servers_required()) FAIL() << engine.prefix << " variables are missing";
    GTEST_SKIP();
  }
  create_starting_schema();
  run("CREATE VIEW " + t("v_keep") + " AS SELECT id FROM " + t("orders"));
  // This row tells a rename from a drop and re-add: only a rename back leaves 'kept' in the
  // column.
  run("INSERT INTO " + t("orders") + " (id, qty, note) VALUES (1, 2, 'kept')");
  app.ok("establish_base_snapshot_cmd", args());

  // One object too many, one missing and one altered, so that each of the three lists in the
  // summary has an entry.
  run("CREATE VIEW " + t("v_extra") + " AS SELECT id FROM " + t("customers"));
  run("DROP VIEW " + t("v_keep"));
  run("ALTER TABLE " + t("orders") + " RENAME COLUMN note TO remark");

  const core::Json drift = app.ok("check_schema_drift_cmd", args());
  // Views are reported in the same lists as tables, under their qualified names.
  EXPECT_EQ(drift.at("summary"),
            core::parse_json(R"({"tablesAdded":[")" + scope + R"(.v_extra"],"tablesRemoved":[")" + scope +
                             R"(.v_keep"],"tablesModified":[")" + scope + R"(.orders"]})"));
  EXPECT_EQ(app.ok("diff_schema_snapshot", args()), drift);

  // Three ways to name an object: in another letter case, qualified and bare. Each has to find its
  // object, and `reverted` later returns the names as they were sent.
  const std::string tables = R"(,"tables":["V_EXTRA",")" + scope + R"(.v_keep","orders"])";
  EXPECT_TRUE(app.err("discard_schema_changes_cmd", request(tables, read_only_id))
                  .starts_with("This connection is read-only, so"));

  // A stored snapshot edited to smuggle a statement in runs nothing.
  const std::string stored_text = file("schema.snapshot.json");
  core::Json crafted = core::parse_json(stored_text);
  // The edit goes into the type of the first column of `orders`, which is `id`, and the error
  // below names that column.
  for (core::Json& table : crafted.at("tables")) {
    if (table.at("name") == "orders") table.at("columns")[0]["dataType"] = "int; DROP TABLE x";
  }
  testing::write_file_text(project / "db" / "schema.snapshot.json", crafted.dump(2));
  EXPECT_EQ(app.err("discard_schema_changes_cmd", request(tables)),
            "Store error: El snapshot guardado no se puede ejecutar: el tipo o el valor por defecto de la columna id "
            "de la tabla " + scope + ".orders contiene ';', '--', '/*' o comillas sin cerrar");
  // The summary is unchanged: v_extra still exists and v_keep is still missing. So the refusal
  // came before any of the three objects was touched.
  EXPECT_EQ(app.ok("check_schema_drift_cmd", args()).at("summary"), drift.at("summary"));
  // Puts the original snapshot back, since the discard below would be refused with the edited one.
  testing::write_file_text(project / "db" / "schema.snapshot.json", stored_text);

  const core::Json discarded = app.ok("discard_schema_changes_cmd", request(tables));
  EXPECT_EQ(discarded.at("reverted"), core::parse_json(R"(["V_EXTRA",")" + scope + R"(.v_keep","orders"])"));
  EXPECT_FALSE(app.ok("check_schema_drift_cmd", args()).at("hasDrift").get<bool>());
  EXPECT_EQ(run("SELECT note FROM " + t("orders")).at("rows"), core::parse_json(R"([["kept"]])"));
  // Everything named was already reverted, so asking again is an error and not an empty success.
  EXPECT_EQ(app.err("discard_schema_changes_cmd", request(tables)),
            "Store error: No se encontraron cambios para descartar en las tablas indicadas");
}

// The engine's name becomes the last part of the test name, which also flows into the scope built
// by open(). GoogleTest allows only letters, digits and underscores here.
INSTANTIATE_TEST_SUITE_P(Engines, SchemaDiffCommands, ::testing::Values(kSqlite, kPostgres, kMariadb),
                         [](const ::testing::TestParamInfo<Engine>& info) { return info.param.db_type; });

// A suite of its own, so that these tests run once and not per engine. They have no parameter, so
// they hand the engine to open() themselves.
class SchemaDiffPostgresCommands : public SchemaDiffCommands {};

TEST_F(SchemaDiffPostgresCommands, DiscardDropsAKeyByTheNameItHasInTheDatabase) {
  if (!open(kPostgres)) {
    if (testing::db_servers_required()) FAIL() << kPostgres.prefix << " variables are missing";
    GTEST_SKIP();
  }
  // The key gets an explicit name because PostgreSQL would otherwise call it orders_pkey, and a
  // name guessed from that pattern would pass unnoticed.
  run("CREATE TABLE " + t("orders") + " (id int NOT NULL, code int NOT NULL, CONSTRAINT orders_key PRIMARY KEY (id))");
  run("INSERT INTO " + t("orders") + " VALUES (1, 7)");
  app.ok("establish_base_snapshot_cmd", args());
  // The key keeps its name and gains a column, so the comparison has to look at the columns of the
  // key.
  run("ALTER TABLE " + t("orders") + " DROP CONSTRAINT orders_key, ADD CONSTRAINT orders_key PRIMARY KEY (id, code)");

  const core::Json discarded = app.ok("discard_schema_changes_cmd", request(R"(,"tables":["orders"])"));
  const std::string table = "\"" + scope + "\".\"orders\"";
  // The old key is dropped by the name it has in the database, while the new one is added without
  // a name and gets PostgreSQL's default. The drift check below still finds no difference, so the
  // key's name does not count as one.
  EXPECT_EQ(discarded.at("statements"),
            core::Json(std::vector<std::string>{"ALTER TABLE " + table + " DROP CONSTRAINT IF EXISTS \"orders_key\";",
                                                "ALTER TABLE " + table + " ADD PRIMARY KEY (\"id\");"}));
  EXPECT_FALSE(app.ok("check_schema_drift_cmd", args()).at("hasDrift").get<bool>());
  EXPECT_EQ(run("SELECT id, code FROM " + t("orders")).at("rows"), core::parse_json("[[1,7]]"));
}

class SchemaDiffSqliteCommands : public SchemaDiffCommands {};

TEST_F(SchemaDiffSqliteCommands, PartialPublishStoresOnlyTheChosenObject) {
  ASSERT_TRUE(open(kSqlite));
  create_starting_schema();
  app.ok("establish_base_snapshot_cmd", args());
  // Two tables change but only `orders` is published below, which leaves `customers` to show that
  // the rest stays pending.
  run("ALTER TABLE customers ADD COLUMN email TEXT");
  run("ALTER TABLE orders ADD COLUMN extra INT");

  const std::string snapshot_before = file("schema.snapshot.json");
  const std::string manifest_before = file("schema.versions.json");
  const core::Json dry = app.ok("publish_schema_cmd", request(R"(,"objectNames":["main.orders"],"dryRun":true)"));
  // A dry run answers with the number the version would get, while the checks below show that the
  // snapshot, the manifest and the versions directory stay as they were.
  EXPECT_EQ(dry.at("version"), 1);
  EXPECT_TRUE(dry.at("dryRun").get<bool>());
  EXPECT_EQ(dry.at("statements"), core::parse_json(R"(["ALTER TABLE \"main\".\"orders\" ADD COLUMN \"extra\" INT;"])"));
  EXPECT_EQ(file("schema.snapshot.json"), snapshot_before);
  EXPECT_EQ(file("schema.versions.json"), manifest_before);
  EXPECT_FALSE(fs::exists(project / "db" / "versions" / "v0001.json"));

  // The dry run named the table as main.orders and this call uses the bare name; both select the
  // same object.
  const core::Json published = app.ok("publish_schema_cmd", request(R"(,"objectNames":["orders"])"));
  ASSERT_EQ(published.at("operations").size(), 1U);
  EXPECT_EQ(published.at("operations")[0].at("objectPath"), "orders.extra");
  EXPECT_EQ(published.at("operations")[0].at("order"), 1);  // the order of the whole diff
  const core::Json stored = app.ok("load_schema_snapshot", R"({"projectPath":)" + quoted(project.string()) + "}");
  // The stored snapshot is a mix: `orders` in its live form and `customers` as it was in the
  // baseline. Storing the whole live schema would hide the unpublished email column from later
  // diffs.
  for (const core::Json& table : stored.at("tables")) {
    const std::string names = table.at("columns").dump();
    if (table.at("name") == "orders") {
      EXPECT_NE(names.find("\"extra\""), std::string::npos);
    } else if (table.at("name") == "customers") {
      EXPECT_EQ(names.find("\"email\""), std::string::npos);
    }
  }
  const core::Json version = core::parse_json(file("versions/v0001.json"));
  EXPECT_EQ(version.at("operations").size(), 1U);
  EXPECT_EQ(version.at("snapshot"), stored);
  const core::Json manifest = core::parse_json(file("schema.versions.json"));
  EXPECT_EQ(manifest.at("currentVersion"), 1);
  // Index 1, because the list already holds an entry ahead of the first published version.
  EXPECT_EQ(manifest.at("versions").at(1).at("filename"), "v0001.json");

  const core::Json left = app.ok("get_pending_changes_cmd", request());
  // The new diff numbers its operations again from 0, which summarize checks.
  EXPECT_EQ(summarize(left.at("operations")),
            std::vector<std::string>{"add_column | customers.email | + Column email TEXT"});
  EXPECT_EQ(left.at("groups"), core::parse_json(R"([{"objectName":"main.customers","operations":)" +
                                                left.at("operations").dump() + "}]"));
}

// What SQLite cannot do in place is a refusal line among the statements:
// it is shown and published with them, never dropped in silence.
TEST_F(SchemaDiffSqliteCommands, RefusalLinesArePreviewedPublishedAndExported) {
  ASSERT_TRUE(open(kSqlite));
  run("CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT)");
  run("CREATE TABLE orders (id INTEGER PRIMARY KEY, customer_id INT REFERENCES customers(id), qty INT)");
  const std::string key_refusal =
      "-- SQLite cannot add a foreign key to orders after it was created. Recreate the table with the REFERENCES "
      "clause.";
  // Exports straight from the live database, before any baseline has been stored.
  const core::Json exported = app.ok("export_schema_sql_cmd", request(R"(,"source":"live")"));
  // The REFERENCES clause is missing from the second CREATE TABLE and turns up as a refusal line
  // after the tables.
  EXPECT_EQ(exported.at("statements"),
            core::Json(std::vector<std::string>{
                "CREATE TABLE \"main\".\"customers\" (\n  \"id\" INTEGER PRIMARY KEY,\n  \"name\" TEXT\n);",
                "CREATE TABLE \"main\".\"orders\" (\n  \"id\" INTEGER PRIMARY KEY,\n  \"customer_id\" INT,\n  "
                "\"qty\" INT\n);",
                key_refusal}))
      << exported.dump(1);
  EXPECT_NE(exported.at("sql").get<std::string>().find(key_refusal), std::string::npos);

  app.ok("establish_base_snapshot_cmd", args());
  // Recreating the table is how a column's type changes on SQLite. The foreign key is the same as
  // before, so the comparison sees one changed type and nothing else.
  run("DROP TABLE orders");
  run("CREATE TABLE orders (id INTEGER PRIMARY KEY, customer_id INT REFERENCES customers(id), qty BIGINT)");
  const core::Json pending = app.ok("get_pending_changes_cmd", request());
  ASSERT_EQ(summarize(pending.at("operations")),
            std::vector<std::string>{"modify_column | orders.qty | ~ Column qty (type INT → BIGINT)"});
  const std::vector<std::string> shown = pending.at("operations")[0].at("sql").get<std::vector<std::string>>();
  ASSERT_EQ(shown.size(), 1U);
  EXPECT_TRUE(shown[0].starts_with("-- SQLite cannot change ")) << shown[0];

  // The text shown with the pending change is the reference for the preview, the dry run, the
  // publish and the version file.
  const std::vector<std::string> expected{shown[0]};
  EXPECT_EQ(app.ok("preview_publish_cmd", request()).at("statements"), core::Json(expected));
  // The dry run has to come before the real publish, after which there would be nothing left to
  // publish.
  EXPECT_EQ(app.ok("publish_schema_cmd", request(R"(,"objectNames":["orders"],"dryRun":true)")).at("statements"),
            core::Json(expected));
  EXPECT_EQ(app.ok("publish_schema_cmd", request()).at("statements"), core::Json(expected));
  EXPECT_EQ(core::parse_json(file("versions/v0001.json")).at("statements"), core::Json(expected));
}

TEST_F(SchemaDiffSqliteCommands, IncompleteCapturesAndSentSnapshots) {
  ASSERT_TRUE(open(kSqlite));
  create_starting_schema();
  app.ok("establish_base_snapshot_cmd", args());
  core::Json stored = core::parse_json(file("schema.snapshot.json"));

  // A sent snapshot with fewer than half the stored tables is ignored.
  core::Json sent = stored;
  // No tables against three stored ones is below half, so the command captures the database itself
  // and returns three tables.
  sent["tables"] = core::Json::array();
  const core::Json fresh = app.ok("get_pending_changes_cmd", request(R"(,"includeLiveSnapshot":true,"liveSnapshot":)" +
                                                                     sent.dump()));
  EXPECT_EQ(fresh.at("liveSnapshot").at("tables").size(), 3U);
  EXPECT_FALSE(fresh.at("hasPending").get<bool>());
  // One that has enough is used as it is.
  sent = stored;
  // Four tables against three stored passes the check. The database has no table called ghost, so
  // the reported operation can only come from the snapshot that was sent.
  sent["tables"].push_back(stored.at("tables")[0]);
  sent["tables"].back()["name"] = "ghost";
  const core::Json used = app.ok("get_pending_changes_cmd", request(R"(,"liveSnapshot":)" + sent.dump()));
  EXPECT_EQ(summarize(used.at("operations")), std::vector<std::string>{"add_table | ghost | + Table ghost"});

  // Seven stored tables against a capture of three.
  for (int i = 0; i < 4; ++i) {
    // Copies of the first table bring the stored count from 3 to 7. The live capture finds 3, less
    // than half of 7, and the command stops with an error where it would otherwise report four
    // dropped tables.
    stored["tables"].push_back(stored.at("tables")[0]);
    stored["tables"].back()["name"] = "extra" + std::to_string(i);
  }
  testing::write_file_text(project / "db" / "schema.snapshot.json", stored.dump(2));
  EXPECT_EQ(app.err("get_pending_changes_cmd", request()),
            "Store error: La introspección solo encontró 3 tablas de 7 en el snapshot. No se marcarán drops masivos; "
            "reintenta o revisa la conexión.");
}

}  // namespace schema_diff_commands_integration_test
}  // namespace quorvel
