// The schema repository commands over the real binary: preparing a project's
// repository without disturbing the project's own files, the baseline on
// SQLite, PostgreSQL and MariaDB, the version list from hand-written files,
// version names, a connection's managed folder and the stored snapshot.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "core/json.hpp"
#include "support/db_servers.hpp"
#include "support/quorvel_process.hpp"
#include "support/sqlite_rows.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace quorvel {
// Named after the file: a unity build compiles the program's test files
// together, where helpers of the same name would collide.
namespace schema_repo_commands_integration_test {

namespace fs = std::filesystem;
using testing::Row;

// Drives the commands that keep a project's schema repository, a db folder with a snapshot, a
// version manifest and a file for each version, and compares their replies with the files on disk.
// Tests either write those files by hand or build a small database, connect to it and hand it to
// check_baseline(), which compares the stored baseline with a second capture. The argument helpers
// build the JSON text by hand and use quoted() for values that need escaping. The server tests
// reuse the same fixture with an engine as parameter.
std::string quoted(const std::string& text) { return core::Json(text).dump(); }

// Serves the plain tests directly and the server tests through a subclass. GoogleTest builds it
// anew for each test, so no repository files carry over from one test to another.
class SchemaRepoCommands : public ::testing::Test {
 protected:
  std::string project_args(const fs::path& project) const { return R"({"projectPath":)" + quoted(project.string()) + "}"; }
  // The id is one the app handed out and is pasted in as it is; the path is escaped, because it
  // may hold characters that JSON reserves.
  std::string baseline_args(const std::string& id, const fs::path& project) const {
    return R"({"connectionId":")" + id + R"(","projectPath":)" + quoted(project.string()) + "}";
  }

  // input_members is a list of JSON members without braces, placed right after a comma, so it must
  // not be empty or start with a comma itself. The returned id is already connected and ready for
  // queries.
  std::string save_and_connect(const std::string& input_members) {
    const std::string id = app.ok("save_connection", R"({"input":{"projectId":"p","name":"n","sslMode":"disable",)"
                                                     R"("pinned":false,"timeoutSecs":10,)" +
                                                         input_members + "}}")
                               .at("id")
                               .get<std::string>();
    app.ok("connect", R"({"id":")" + id + R"("})");
    return id;
  }

  void run_sql(const std::string& id, const std::string& sql) {
    app.ok("execute_query", R"({"connectionId":")" + id + R"(","sql":)" + quoted(sql) + R"(,"onEvent":"__CHANNEL__:1"})");
  }

  // The baseline of `id` in a project of its own, checked against a fresh
  // capture of the same connection; returns the stored snapshot.
  // `expected_tables` are in name order.
  core::Json check_baseline(const std::string& id, const std::vector<std::string>& expected_tables) {
    const fs::path db = project / "db";
    // The first call records version 0 with no operations and no statements: it notes the present
    // state and changes nothing in the database.
    const core::Json first = app.ok("establish_base_snapshot_cmd", baseline_args(id, project));
    EXPECT_EQ(first, core::parse_json(R"({"version":0,"operations":[],"statements":[],"snapshotUpdated":true,)"
                                      R"("dryRun":false,"wasBaseline":true})"));
    core::Json stored = app.ok("load_schema_snapshot", project_args(project));
    std::vector<std::string> names;
    for (const core::Json& table : stored.at("tables")) names.push_back(table.at("name").get<std::string>());
    // Sorted here because the order of the snapshot's entries is not part of the check. The
    // expected list must therefore be given in name order, and it counts views and functions as
    // well as tables.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected_tables);
    EXPECT_EQ(stored.at("connectionId"), id);
    EXPECT_FALSE(stored.at("exportedAt").get<std::string>().empty());

    // A second folder without a repository receives an independent capture of the same connection,
    // so the baseline is compared with the database's present state and not with itself.
    const fs::path fresh = home.path() / "fresh";
    EXPECT_EQ(app.ok("export_schema_snapshot", baseline_args(id, fresh)), (fresh / "db" / "schema.snapshot.json").string());
    core::Json captured = app.ok("load_schema_snapshot", project_args(fresh));
    // The export time is the one field that may differ between two captures of an unchanged
    // schema.
    captured.erase("exportedAt");
    // Erased from a copy, because stored is still needed whole: it is compared with the snapshot
    // in the version file below and returned to the caller.
    core::Json compared = stored;
    compared.erase("exportedAt");
    EXPECT_EQ(compared, captured);
    EXPECT_FALSE(fs::exists(fresh / "db" / "versions" / "v0000.json"));  // an export records no version

    const core::Json version_zero = core::parse_json(testing::read_file_text(db / "versions" / "v0000.json"));
    EXPECT_EQ(version_zero.at("publishedBy"), "user");
    // The version file embeds the full snapshot, export time included, so version 0 can be read
    // without the separate snapshot file.
    EXPECT_EQ(version_zero.at("snapshot"), stored);
    const core::Json manifest = core::parse_json(testing::read_file_text(db / "schema.versions.json"));
    // currentVersion is 0 in an empty repository as well, so it cannot show that a baseline
    // exists. The single entry in versions does.
    EXPECT_EQ(manifest.at("currentVersion"), 0);
    EXPECT_EQ(manifest.at("versions").size(), 1u);
    EXPECT_EQ(manifest.at("versions").at(0).at("filename"), "v0000.json");
    EXPECT_FALSE(manifest.at("versions").at(0).contains("name"));

    // The raw text is kept, not parsed JSON, so that even a new timestamp or another layout
    // written by the second call would show up.
    const std::string snapshot_text = testing::read_file_text(db / "schema.snapshot.json");
    const std::string manifest_text = testing::read_file_text(db / "schema.versions.json");
    const std::string version_text = testing::read_file_text(db / "versions" / "v0000.json");
    const core::Json second = app.ok("establish_base_snapshot_cmd", baseline_args(id, project));
    // Calling it again is harmless: the reply still speaks of a baseline but reports no update,
    // and the three files must stay byte for byte the same.
    EXPECT_EQ(second.at("snapshotUpdated"), false);
    EXPECT_EQ(second.at("wasBaseline"), true);
    EXPECT_EQ(testing::read_file_text(db / "schema.snapshot.json"), snapshot_text);
    EXPECT_EQ(testing::read_file_text(db / "schema.versions.json"), manifest_text);
    EXPECT_EQ(testing::read_file_text(db / "versions" / "v0000.json"), version_text);

    const core::Json listed = app.ok("list_published_versions_cmd", project_args(project));
    EXPECT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].at("version"), 0);
    EXPECT_EQ(listed[0].at("publishedBy"), "user");
    return stored;
  }

  // Has to come first, since the initialisers of project and app both read home.path(). The
  // project folder is merely named here; it appears once a test or a command writes into it.
  testing::TempDir home;
  fs::path project = home.path() / "project";
  testing::QuorvelProcess app{home.path()};
};

TEST_F(SchemaRepoCommands, InitStatusAndResetKeepTheProjectsOwnMigrations) {
  // Both files lie inside the db folder that the repository is about to use, so the init and the
  // reset below have the chance to damage them.
  testing::write_file_text(project / "db" / "migrations" / "001_init.sql", "CREATE TABLE t (x int);");
  testing::write_file_text(project / "db" / "schema.lock.json", "{\"mine\":true}");
  EXPECT_TRUE(app.ok("init_schema_repo", project_args(project)).is_null());
  EXPECT_TRUE(fs::is_directory(project / "db" / "versions"));
  // Compared as exact text, which fixes the indentation, the order of the keys and the missing
  // line break at the end.
  EXPECT_EQ(testing::read_file_text(project / "db" / "schema.versions.json"),
            "{\n  \"version\": 1,\n  \"currentVersion\": 0,\n  \"versions\": []\n}");

  // The path is sent with blanks around it and must come back trimmed. In the expected reply the
  // snapshot exists while no baseline is established, so the mere presence of the file does not
  // count as a baseline.
  const std::string status_args = R"({"projectPath":)" + quoted("  " + project.string() + " ") + "}";
  EXPECT_EQ(app.ok("get_schema_repo_status_cmd", status_args),
            core::parse_json(R"({"configured":true,"projectPath":)" + quoted(project.string()) +
                             R"(,"dbFolderExists":true,"snapshotExists":true,"agentsDocExists":false,)"
                             R"("baselineEstablished":false,"snapshotTableCount":0,"publishedVersion":0,)"
                             R"("versionsFolderExists":true})"));
  // A Windows path cannot be used on this system. The status reports it as an empty projectPath
  // instead of failing, whereas the reset at the end of this test refuses such a path with an
  // error.
  EXPECT_EQ(app.ok("get_schema_repo_status_cmd", R"({"projectPath":"C:\\Work\\app"})").at("projectPath"), "");

  // One file is named like a version and one is not, and both sit in the versions folder. The
  // reset must remove the first, though its content is an empty object, and leave the second.
  testing::write_file_text(project / "db" / "versions" / "v0003.json", "{}");
  testing::write_file_text(project / "db" / "versions" / "notes.txt", "kept");
  EXPECT_TRUE(app.ok("reset_schema_repo_cmd", project_args(project)).is_null());
  EXPECT_FALSE(fs::exists(project / "db" / "versions" / "v0003.json"));
  EXPECT_EQ(testing::read_file_text(project / "db" / "versions" / "notes.txt"), "kept");
  EXPECT_EQ(testing::read_file_text(project / "db" / "migrations" / "001_init.sql"), "CREATE TABLE t (x int);");
  EXPECT_EQ(testing::read_file_text(project / "db" / "schema.lock.json"), "{\"mine\":true}");
  // After JSON decoding this is a network share path, \\server\share. The refusal matters because
  // a reset deletes files.
  EXPECT_EQ(app.err("reset_schema_repo_cmd", R"({"projectPath":"\\\\server\\share"})"),
            "Store error: SCHEMA_PATH_FOREIGN_OS: the schema folder belongs to another operating system");
}

TEST_F(SchemaRepoCommands, LoadGivesTheCompactSnapshot) {
  // Takes the raw reply line, since parsing would hide the compact layout and the order of the
  // keys. The project has no repository at this point, so an empty snapshot is returned in place
  // of an error.
  const std::string line = app.call_line("load_schema_snapshot", project_args(project));
  EXPECT_NE(line.find(R"({"version":1,"exportedAt":"","dbType":"postgresql","database":"","tables":[]})"),
            std::string::npos)
      << line;
  testing::write_file_text(project / "db" / "schema.snapshot.json", "{\n  \"version\": 1\n}");
  // The file is valid JSON but lacks a member. The position given is the closing brace on the
  // third line, the point where the object ends without exportedAt.
  EXPECT_EQ(app.err("load_schema_snapshot", project_args(project)),
            "Store error: missing field `exportedAt` at line 3 column 1");
}

TEST_F(SchemaRepoCommands, BaselineOnSqliteEqualsAFreshCapture) {
  const fs::path database = home.path() / "shop.sqlite";
  // Includes a default, a foreign key, an index and a view, so that the comparison of the two
  // captures covers more than bare columns.
  testing::sqlite_exec(database,
                       "CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT NOT NULL DEFAULT 'x');"
                       "CREATE TABLE orders (id INTEGER PRIMARY KEY, customer_id INTEGER REFERENCES customers(id));"
                       "CREATE INDEX orders_customer ON orders (customer_id);"
                       "CREATE VIEW recent AS SELECT id FROM orders;");
  const std::string id = save_and_connect(R"("dbType":"sqlite","host":"","port":0,"username":"","database":)" +
                                          quoted(database.string()));
  // The view recent is listed with the tables, so it belongs in the expected names.
  check_baseline(id, {"customers", "orders", "recent"});
}

// prefix picks the test server, type tells the helper which engine it is, and db_type is the
// spelling used in the JSON and in the test name.
struct ServerEngine {
  std::string prefix;
  db::DbType type = db::DbType::kPostgresql;
  std::string db_type;
};

// Adds the parameter to the existing fixture. TestWithParam would not do here, as it brings a
// second Test base beside the one that SchemaRepoCommands already has.
class SchemaRepoServerCommands : public SchemaRepoCommands, public ::testing::WithParamInterface<ServerEngine> {};

TEST_P(SchemaRepoServerCommands, BaselineEqualsAFreshCapture) {
  const ServerEngine& engine = GetParam();
  const auto server = testing::test_db_server(engine.prefix, engine.type);
  // Without a server the test is skipped, unless the run requires the servers; then it fails, so
  // that a missing setup is noticed.
  if (!server) {
    if (testing::db_servers_required()) FAIL() << engine.prefix << " variables are missing";
    GTEST_SKIP();
  }
  const db::ConnectionTarget& target = server->record;
  // Names a schema on PostgreSQL and a whole database on MariaDB. The process id keeps test
  // processes that run at once apart.
  const std::string scope = "schema_repo_" + std::to_string(::getpid());
  const std::string common = R"("dbType":")" + engine.db_type + R"(","host":")" + target.host +
                             R"(","port":)" + std::to_string(target.port) + R"(,"username":")" + target.username +
                             R"(","password":)" + quoted(server->password);
  // Connected to the configured database and not to scope, so it can create scope before the test
  // and drop it afterwards. The captures go through id.
  const std::string admin = save_and_connect(common + R"(,"database":")" + target.database + R"(")");
  // Tables of this test only: other tests use the same server at once.
  std::string id;
  if (engine.type == db::DbType::kPostgresql) {
    // Process ids are reused, so a run that ended early may have left a schema of the same name
    // behind.
    run_sql(admin, "DROP SCHEMA IF EXISTS " + scope + " CASCADE");
    run_sql(admin, "CREATE SCHEMA " + scope);
    run_sql(admin, "CREATE TABLE " + scope + ".customers (id serial PRIMARY KEY, name text NOT NULL DEFAULT 'x')");
    run_sql(admin, "CREATE TABLE " + scope + ".orders (id int PRIMARY KEY, customer_id int REFERENCES " + scope +
                       ".customers(id) ON DELETE CASCADE)");
    // The snapshot lists functions along with the tables, which is why twice is among the names
    // expected for PostgreSQL.
    run_sql(admin, "CREATE FUNCTION " + scope + ".twice(x int) RETURNS int AS $$ SELECT x * 2; $$ LANGUAGE sql");
    // The schema member limits this connection to scope. Without it, objects that other tests
    // create on the server could turn up in the capture.
    id = save_and_connect(common + R"(,"database":")" + target.database + R"(","schema":")" + scope + R"(")");
  } else {
    run_sql(admin, "DROP DATABASE IF EXISTS " + scope);
    run_sql(admin, "CREATE DATABASE " + scope);
    run_sql(admin, "CREATE TABLE " + scope + ".customers (id int AUTO_INCREMENT PRIMARY KEY, name varchar(40) NOT NULL DEFAULT 'x')");
    // The index covers the first 10 characters of note, a detail that has to come out the same in
    // both captures.
    run_sql(admin, "CREATE TABLE " + scope + ".orders (id int PRIMARY KEY, customer_id int, note varchar(200), "
                       "KEY note_prefix (note(10)), CONSTRAINT orders_customer FOREIGN KEY (customer_id) REFERENCES " +
                       scope + ".customers(id))");
    id = save_and_connect(common + R"(,"database":")" + scope + R"(")");
  }
  const core::Json stored = check_baseline(id, engine.type == db::DbType::kPostgresql
                                                   ? std::vector<std::string>{"customers", "orders", "twice"}
                                                   : std::vector<std::string>{"customers", "orders"});
  EXPECT_EQ(stored.at("dbType"), engine.db_type);
  // Dropped through admin, whose own database is not the one being removed.
  run_sql(admin, engine.type == db::DbType::kPostgresql ? "DROP SCHEMA " + scope + " CASCADE" : "DROP DATABASE " + scope);
}

// db_type ends the test name, for example BaselineEqualsAFreshCapture/mariadb, so it must hold
// nothing but letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Engines, SchemaRepoServerCommands,
                         ::testing::Values(ServerEngine{"QUORVEL_TEST_PG", db::DbType::kPostgresql, "postgresql"},
                                           ServerEngine{"QUORVEL_TEST_MY", db::DbType::kMariadb, "mariadb"}),
                         [](const ::testing::TestParamInfo<ServerEngine>& info) { return info.param.db_type; });

TEST_F(SchemaRepoCommands, ListsHandWrittenVersionsAndRenamesThem) {
  app.ok("init_schema_repo", project_args(project));
  // The manifest is written by hand with two traps: version 1 names a file outside the versions
  // folder, and version 0 has no file at all.
  testing::write_file_text(project / "db" / "schema.versions.json",
            R"({"version":1,"currentVersion":1,"versions":[)"
            R"({"version":0,"publishedAt":"t0","publishedBy":"user","filename":"v0000.json"},)"
            R"({"version":1,"publishedAt":"t1","publishedBy":"ana","filename":"../../elsewhere.json"}]})");
  // Written under the name that follows from the number, v0001.json. The listing must find its
  // operations here, so the filename in the manifest is not what decides which file is read.
  testing::write_file_text(project / "db" / "versions" / "v0001.json",
            R"({"version":1,"publishedAt":"t1","publishedBy":"ana","operations":[)"
            R"({"kind":"createTable","objectPath":"orders","label":"Crear tabla orders","direction":"add","sql":["CREATE TABLE orders (id int);"],"order":1},)"
            R"({"kind":"dropColumn","objectPath":"customers.fax","label":"Eliminar columna fax","direction":"remove","sql":["ALTER TABLE customers DROP COLUMN fax;"],"order":2}],)"
            R"("snapshot":{"version":1,"exportedAt":"t1","dbType":"sqlite","database":"main","tables":[]}})");
  // Newest version first. The counts follow each operation's direction, one add and one remove.
  // customers.fax is reduced to its table, and the objects come out sorted: customers before
  // orders, though orders came first. Version 0, lacking a file, is listed with empty details.
  const core::Json listed = app.ok("list_published_versions_cmd", project_args(project));
  EXPECT_EQ(listed, core::parse_json(
                        R"([{"version":1,"publishedAt":"t1","publishedBy":"ana","operations":["Crear tabla orders","Eliminar columna fax"],)"
                        R"("statements":["CREATE TABLE orders (id int);","ALTER TABLE customers DROP COLUMN fax;"],)"
                        R"("addCount":1,"modifyCount":0,"removeCount":1,"affectedObjects":["customers","orders"]},)"
                        R"({"version":0,"publishedAt":"t0","publishedBy":"user","operations":[],"statements":[],)"
                        R"("addCount":0,"modifyCount":0,"removeCount":0,"affectedObjects":[]}])"));

  const auto rename_args = [&](int version, const std::string& name) {
    return R"({"request":{"projectPath":)" + quoted(project.string()) + R"(,"version":)" + std::to_string(version) +
           R"(,"name":)" + quoted(name) + "}}";
  };
  // Version 0 is the baseline and keeps its lack of a name, whatever name is sent.
  EXPECT_EQ(app.err("rename_published_version_cmd", rename_args(0, "base")),
            "Store error: No se puede renombrar el snapshot base");
  EXPECT_EQ(app.err("rename_published_version_cmd", rename_args(4, "x")), "Store error: Versión 4 no encontrada");
  EXPECT_TRUE(app.ok("rename_published_version_cmd", rename_args(1, "  release  ")).is_null());
  // The name is trimmed and stored in the version's own file; the next line checks that the
  // listing shows it. Index 0 there is version 1, because the newest comes first.
  EXPECT_EQ(core::parse_json(testing::read_file_text(project / "db" / "versions" / "v0001.json")).at("name"), "release");
  EXPECT_EQ(app.ok("list_published_versions_cmd", project_args(project))[0].at("name"), "release");
  // A name of blanks takes the old one away: the member must vanish from the version file and from
  // the manifest, not stay behind as an empty string. at(1) is version 1, since the manifest was
  // written with version 0 first.
  EXPECT_TRUE(app.ok("rename_published_version_cmd", rename_args(1, "   ")).is_null());
  EXPECT_FALSE(core::parse_json(testing::read_file_text(project / "db" / "versions" / "v0001.json")).contains("name"));
  EXPECT_FALSE(core::parse_json(testing::read_file_text(project / "db" / "schema.versions.json")).at("versions").at(1).contains("name"));
}

TEST_F(SchemaRepoCommands, ConnectionGetsAManagedFolderUnderTheProfile) {
  // Saved but not connected: the managed folder depends on the stored record and not on an open
  // database.
  const std::string id = app.ok("save_connection",
                                R"({"input":{"projectId":"p","name":"n","dbType":"sqlite","host":"","port":0,)"
                                R"("username":"","database":"x.sqlite","sslMode":"disable","pinned":false,"timeoutSecs":10}})")
                             .at("id")
                             .get<std::string>();
  // The app's own store. The test reads and edits it directly to see what was saved and to set up
  // paths that no command here would write.
  const fs::path store = app.data_dir() / "guest" / "quorvel.sqlite";
  const std::string args = R"({"connectionId":")" + id + R"("})";
  // The folder is named after the connection id, so two connections do not share one and a
  // repeated call arrives at the same place.
  const fs::path managed = app.data_dir() / "guest" / "schema-repos" / id;
  EXPECT_EQ(app.ok("ensure_connection_schema_repo_cmd", args), managed.string());
  EXPECT_TRUE(fs::exists(managed / "db" / "schema.snapshot.json"));
  EXPECT_EQ(testing::sqlite_rows(store, "SELECT schema_path FROM connections"), (std::vector<Row>{{managed.string()}}));
  // A second call finds the recorded folder and returns it again.
  EXPECT_EQ(app.ok("ensure_connection_schema_repo_cmd", args), managed.string());

  // A folder written on Windows and synchronised here is replaced.
  testing::sqlite_exec(store, "UPDATE connections SET schema_path = 'C:\\Work\\app'");
  EXPECT_EQ(app.ok("ensure_connection_schema_repo_cmd", args), managed.string());
  // The foreign path has been overwritten in the store as well, so the next call starts from a
  // usable one.
  EXPECT_EQ(testing::sqlite_rows(store, "SELECT schema_path FROM connections"), (std::vector<Row>{{managed.string()}}));

  // A usable folder of the connection's own is kept, trimmed, and not rewritten.
  testing::sqlite_exec(store, "UPDATE connections SET schema_path = ' " + project.string() + " '");
  EXPECT_EQ(app.ok("ensure_connection_schema_repo_cmd", args), project.string());
  // The folder did not exist before; the command prepared a repository in it just as it does for a
  // managed one.
  EXPECT_TRUE(fs::exists(project / "db" / "schema.versions.json"));
  // The reply was trimmed, yet the stored value still has its blanks, which shows that the user's
  // own setting was not written back.
  EXPECT_EQ(testing::sqlite_rows(store, "SELECT schema_path FROM connections"),
            (std::vector<Row>{{" " + project.string() + " "}}));
  // An unknown connection is an error, and no folder path is returned for it.
  EXPECT_EQ(app.err("ensure_connection_schema_repo_cmd", R"({"connectionId":"nope"})"),
            "Store error: Query returned no rows");
}

}  // namespace schema_repo_commands_integration_test
}  // namespace quorvel
