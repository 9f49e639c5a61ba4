// Live schema capture on the real servers and on an SQLite file: one small
// fixture per engine (a parent table, a child table with a foreign key and
// indexes, a view, the migrations table, on PostgreSQL a function and an
// unselected schema), captured and compared field by field.

#include <gtest/gtest.h>

#include <set>

#include "core/runtime.hpp"
#include "db/provider/live_connection.hpp"
#include "schema/schema_capture.hpp"
#include "support/db_servers.hpp"
#include "support/sqlite_rows.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::db {
namespace {

using schema::capture_schema_snapshot;
using schema::SchemaSnapshot;
using schema::SchemaSnapshotTable;

// Sends the text through the session runner with a limit of 20 seconds. The fixtures pass several
// statements in one string, so they depend on the runner accepting a whole script.
void run(LiveConnection& connection, std::string_view sql) {
  execute_sql_in_session(connection, sql, SessionRunRequest{.timeout_secs = 20});
}

// "schema.name type" of every captured entry, in capture order.
std::vector<std::string> entries(const SchemaSnapshot& snapshot) {
  std::vector<std::string> out;
  for (const SchemaSnapshotTable& table : snapshot.tables) {
    out.push_back(table.schema + "." + table.name + " " + table.table_type);
  }
  return out;
}

// Throwing on a missing name lets the callers read fields directly from the result, and the
// message says which entry was absent. The search ignores the schema and returns the first match.
// The reference points into `snapshot`, so it must not outlive it; a temporary snapshot would
// leave it dangling.
const SchemaSnapshotTable& table_named(const SchemaSnapshot& snapshot, std::string_view name) {
  for (const SchemaSnapshotTable& table : snapshot.tables) {
    if (table.name == name) return table;
  }
  throw std::runtime_error("not captured: " + std::string(name));
}

// Builds an expected column with the flags in the order nullable, primary key, auto increment.
// Three neighbouring booleans are easy to swap, since the compiler accepts them in any order.
ColumnInfo column(std::string name, std::string type, bool nullable, bool key = false, bool autoinc = false,
                  std::optional<std::string> default_value = std::nullopt) {
  return ColumnInfo{.name = std::move(name),
                    .data_type = std::move(type),
                    .is_nullable = nullable,
                    .is_primary_key = key,
                    .is_auto_increment = autoinc,
                    .default_value = std::move(default_value)};
}

// What every engine's capture shares: base tables have no definition, the
// view's definition names its table, and the migrations table is left out.
void expect_definitions(const SchemaSnapshot& snapshot) {
  for (const SchemaSnapshotTable& table : snapshot.tables) {
    // Adds the table's name to failures inside this iteration; without it, a failed definition
    // check would not tell which table it was about.
    SCOPED_TRACE(table.name);
    EXPECT_NE(table.name, "_quorvel_migrations");
    if (table.table_type == "BASE TABLE") {
      EXPECT_FALSE(table.definition);
    }
  }
  const auto& view = table_named(snapshot, "child_view").definition;
  // `ASSERT_TRUE` returns from this helper only, so the calling test goes on. It is needed here
  // because the next line dereferences the optional.
  ASSERT_TRUE(view);
  EXPECT_NE(view->find("child"), std::string::npos) << *view;
}

TEST(SchemaCapture, PostgresSelectedSchemaWithKeysIndexesViewAndFunction) {
  QUORVEL_REQUIRE_POSTGRES(server);
  // The runtime is declared before the connection that uses it, so it is destroyed after it. Keep
  // this order.
  core::Runtime runtime;
  LiveConnection connection{.provider = engine_connect(server.record, server.password, runtime)};
  // The script begins by dropping both schemas, because a run that stopped early never reached its
  // own cleanup. `cap_b` exists only to be absent from the result. The quoted index name keeps its
  // capitals, as PostgreSQL folds unquoted names to lower case, and that sets up the comparison
  // with the foreign key's name further down.
  run(connection,
      "DROP SCHEMA IF EXISTS cap_a CASCADE; DROP SCHEMA IF EXISTS cap_b CASCADE; CREATE SCHEMA cap_a; "
      "CREATE SCHEMA cap_b; CREATE TABLE cap_b.other (x int); "
      "CREATE TABLE cap_a.parent (id serial PRIMARY KEY, code varchar(10) NOT NULL UNIQUE); "
      "CREATE TABLE cap_a.child (id int PRIMARY KEY, parent_id int NOT NULL CONSTRAINT child_parent_fk REFERENCES "
      "cap_a.parent(id) ON DELETE CASCADE, label text DEFAULT 'x'); "
      "CREATE INDEX child_label_idx ON cap_a.child (label); "
      "CREATE INDEX \"Child_Parent_FK\" ON cap_a.child (parent_id); "
      "CREATE TABLE cap_a._quorvel_migrations (v int); "
      "CREATE VIEW cap_a.child_view AS SELECT id, label FROM cap_a.child; "
      "CREATE FUNCTION cap_a.add_one(n int) RETURNS int LANGUAGE sql AS 'SELECT n + 1'");
  // Two settings are deliberately untidy: a blank database falls back to the one the server record
  // names, and "CAP_A" has to match the schema `cap_a` in spite of its letter case.
  const ConnectionInput settings{.id = "c1", .db_type = DbType::kPostgresql, .database = " ", .schema = "CAP_A"};
  const SchemaSnapshot snapshot = capture_schema_snapshot(connection.provider, settings);

  EXPECT_EQ(snapshot.db_type, DbType::kPostgresql);
  EXPECT_EQ(snapshot.database, server.record.database);
  EXPECT_EQ(snapshot.connection_id, "c1");
  // Tables and views come first, sorted together by name, and routines follow: `add_one` is last
  // although it would sort first. Neither `cap_b.other` nor the migrations table appears.
  EXPECT_EQ(entries(snapshot), (std::vector<std::string>{"cap_a.child BASE TABLE", "cap_a.child_view VIEW",
                                                         "cap_a.parent BASE TABLE", "cap_a.add_one FUNCTION"}));
  const SchemaSnapshotTable& child = table_named(snapshot, "child");
  // PostgreSQL reports types and defaults in its own spelling, so the fixture's `int` comes back
  // as "integer" and the default 'x' carries the cast `::text`.
  EXPECT_EQ(child.columns,
            (std::vector<ColumnInfo>{column("id", "integer", false, true), column("parent_id", "integer", false),
                                     column("label", "text", true, false, false, "'x'::text")}));
  // The fixture gives no ON UPDATE clause; the server reports its default rule, NO ACTION, and the
  // capture keeps it as text.
  EXPECT_EQ(child.foreign_keys, (std::vector<ForeignKeyInfo>{{.name = "child_parent_fk",
                                                              .columns = {"parent_id"},
                                                              .referenced_schema = "cap_a",
                                                              .referenced_table = "parent",
                                                              .referenced_columns = {"id"},
                                                              .on_delete = "CASCADE",
                                                              .on_update = "NO ACTION"}}));
  // The index named like the foreign key (in another letter case) is left out.
  EXPECT_EQ(child.indexes, (std::vector<IndexInfo>{{.name = "child_label_idx", .columns = {"label"}}}));
  const SchemaSnapshotTable& parent = table_named(snapshot, "parent");
  // `serial` is shorthand for an integer column fed by a sequence. The capture marks it as auto
  // increment and still keeps the `nextval` default.
  EXPECT_EQ(parent.columns[0], column("id", "integer", false, true, true, "nextval('cap_a.parent_id_seq'::regclass)"));
  // The UNIQUE clause creates this index under a name the server picks, and the capture marks it
  // as belonging to a constraint. The primary key's index is not listed, since the key is already
  // recorded on the column.
  EXPECT_EQ(parent.indexes,
            (std::vector<IndexInfo>{
                {.name = "parent_code_key", .columns = {"code"}, .is_unique = true, .is_constraint = true}}));
  expect_definitions(snapshot);
  const auto& function = table_named(snapshot, "add_one").definition;
  ASSERT_TRUE(function);
  // Only the head is compared: the server rebuilds the text, writing "integer" for `int`, and the
  // lines after the signature are left open.
  EXPECT_TRUE(function->starts_with("CREATE OR REPLACE FUNCTION cap_a.add_one(n integer)")) << *function;
  // Reached only when no assertion returned and nothing threw before it, hence the drops at the
  // top of the fixture script.
  run(connection, "DROP SCHEMA cap_a CASCADE; DROP SCHEMA cap_b CASCADE");
}

TEST(SchemaCapture, MariadbWalksTheConfiguredDatabase) {
  QUORVEL_REQUIRE_MARIADB(server);
  core::Runtime runtime;
  LiveConnection connection{.provider = engine_connect(server.record, server.password, runtime)};
  // Names are qualified with `cap_db`, so the script does not depend on which database the
  // connection has selected. `label(5)` indexes only the first five characters, which gives the
  // capture a prefix length to report.
  run(connection,
      "DROP DATABASE IF EXISTS cap_db; CREATE DATABASE cap_db; "
      "CREATE TABLE cap_db.parent (id int AUTO_INCREMENT PRIMARY KEY, code varchar(10) NOT NULL UNIQUE); "
      "CREATE TABLE cap_db.child (id int PRIMARY KEY, parent_id int NOT NULL, label varchar(20) DEFAULT 'x', "
      "KEY child_label_idx (label(5)), CONSTRAINT child_parent_fk FOREIGN KEY (parent_id) REFERENCES "
      "cap_db.parent(id) ON DELETE CASCADE); "
      "CREATE TABLE cap_db._quorvel_migrations (v int); "
      "CREATE VIEW cap_db.child_view AS SELECT id, label FROM cap_db.child; "
      "CREATE PROCEDURE cap_db.touch() SELECT 1");
  // The schema setting plays no part on MySQL and MariaDB.
  const ConnectionInput settings{.id = "c2", .db_type = DbType::kMariadb, .database = "cap_db", .schema = "other"};
  const SchemaSnapshot snapshot = capture_schema_snapshot(connection.provider, settings);

  EXPECT_EQ(snapshot.db_type, DbType::kMariadb);
  EXPECT_EQ(snapshot.database, "cap_db");
  // The order is the same as on PostgreSQL, with the procedure after the tables and views, and the
  // database name stands in the schema position.
  EXPECT_EQ(entries(snapshot), (std::vector<std::string>{"cap_db.child BASE TABLE", "cap_db.child_view VIEW",
                                                         "cap_db.parent BASE TABLE", "cap_db.touch PROCEDURE"}));
  const SchemaSnapshotTable& child = table_named(snapshot, "child");
  // Stops the test before the lines below index into a list that might be shorter.
  ASSERT_EQ(child.columns.size(), 3u);
  EXPECT_TRUE(child.columns[0].is_primary_key);
  // MariaDB returns a text default as an SQL expression, so the quotes belong to the expected
  // value.
  EXPECT_EQ(child.columns[2], column("label", "varchar(20)", true, false, false, "'x'"));
  // The foreign key has no ON UPDATE clause here either, but MariaDB reports RESTRICT where
  // PostgreSQL says NO ACTION. The capture passes on the engine's word and does not unify the two.
  EXPECT_EQ(child.foreign_keys, (std::vector<ForeignKeyInfo>{{.name = "child_parent_fk",
                                                              .columns = {"parent_id"},
                                                              .referenced_schema = "cap_db",
                                                              .referenced_table = "parent",
                                                              .referenced_columns = {"id"},
                                                              .on_delete = "CASCADE",
                                                              .on_update = "RESTRICT"}}));
  // The server's own index behind the foreign key is not listed; the prefix length is.
  EXPECT_EQ(child.indexes,
            (std::vector<IndexInfo>{{.name = "child_label_idx", .columns = {"label"}, .column_lengths = {5u}}}));
  const SchemaSnapshotTable& parent = table_named(snapshot, "parent");
  EXPECT_TRUE(parent.columns[0].is_auto_increment);
  // The server names the index after its column, and here it is not marked as a constraint. The
  // single empty length means that the whole column is indexed; the list has one entry per indexed
  // column.
  EXPECT_EQ(parent.indexes,
            (std::vector<IndexInfo>{
                {.name = "code", .columns = {"code"}, .is_unique = true, .column_lengths = {std::nullopt}}}));
  expect_definitions(snapshot);
  const auto& procedure = table_named(snapshot, "touch").definition;
  ASSERT_TRUE(procedure);
  // Searched for rather than compared from the start, because the server puts a DEFINER clause
  // with the account between CREATE and PROCEDURE.
  EXPECT_NE(procedure->find("PROCEDURE `touch`()"), std::string::npos) << *procedure;

  // Without a database, on a connection that has none selected, every
  // database but the server's own is walked, each table under its database.
  db::ConnectionTarget no_database = server.record;
  // `no_database` is a copy, so clearing its database leaves the server record, and the connection
  // opened from it, as they were.
  no_database.database = "";
  LiveConnection bare{.provider = engine_connect(no_database, server.password, runtime)};
  const SchemaSnapshot everything =
      capture_schema_snapshot(bare.provider, ConnectionInput{.id = "c2", .db_type = DbType::kMariadb});
  EXPECT_EQ(everything.database, "");
  std::set<std::string> schemas;
  // The server may hold other databases too, so only the presence of `cap_db` and the absence of
  // the system ones are checked, never the full list.
  for (const SchemaSnapshotTable& table : everything.tables) schemas.insert(table.schema);
  EXPECT_TRUE(schemas.contains("cap_db"));
  for (const char* system : {"mysql", "information_schema", "performance_schema", "sys"})
    EXPECT_FALSE(schemas.contains(system));
  // The view's definition must be the same however its database was reached. `table_named` goes by
  // name alone, so this expects no other database on the server to hold a `child_view` that comes
  // first.
  EXPECT_EQ(table_named(everything, "child_view").definition, table_named(snapshot, "child_view").definition);
  run(connection, "DROP DATABASE cap_db");
}

TEST(SchemaCapture, SqliteFileIsTheMainSchema) {
  testing::TempDir temp;
  const std::string path = (temp.path() / "cap.sqlite").string();
  // The file is filled by a separate helper before the engine opens it, so the capture finds a
  // finished database on disk.
  testing::sqlite_exec(path,
                       "CREATE TABLE parent (id INTEGER PRIMARY KEY AUTOINCREMENT, code TEXT NOT NULL UNIQUE); "
                       "CREATE TABLE child (id INTEGER PRIMARY KEY, parent_id INTEGER NOT NULL REFERENCES parent(id) "
                       "ON DELETE CASCADE, label TEXT DEFAULT 'x'); "
                       "CREATE INDEX child_label_idx ON child (label); "
                       "CREATE TABLE _quorvel_migrations (v int); "
                       "CREATE VIEW child_view AS SELECT id, label FROM child");
  core::Runtime runtime;
  LiveConnection connection{
      .provider = engine_connect(
          db::ConnectionTarget{.db_type = DbType::kSqlite, .database = path, .timeout_secs = 10}, "", runtime)};
  // As on MariaDB, the configured schema "other" must have no effect. The snapshot also reports
  // "main" as its database, not the file's path, so the result does not depend on where the file
  // lies.
  const ConnectionInput settings{.id = "c3", .db_type = DbType::kSqlite, .database = path, .schema = "other"};
  const SchemaSnapshot snapshot = capture_schema_snapshot(connection.provider, settings);

  EXPECT_EQ(snapshot.db_type, DbType::kSqlite);
  EXPECT_EQ(snapshot.database, "main");
  // sqlite_sequence, made by AUTOINCREMENT, is the engine's own.
  EXPECT_EQ(entries(snapshot),
            (std::vector<std::string>{"main.child BASE TABLE", "main.child_view VIEW", "main.parent BASE TABLE"}));
  const SchemaSnapshotTable& child = table_named(snapshot, "child");
  // `id` counts as auto increment without the AUTOINCREMENT keyword, because in SQLite an INTEGER
  // PRIMARY KEY is an alias of the row id and is filled in when omitted. It is also reported as
  // not nullable, although the fixture does not say NOT NULL. Types keep the spelling of the
  // declaration.
  EXPECT_EQ(child.columns,
            (std::vector<ColumnInfo>{column("id", "INTEGER", false, true, true), column("parent_id", "INTEGER", false),
                                     column("label", "TEXT", true, false, false, "'x'")}));
  // The fixture leaves the key unnamed, so the capture composes a name from the table, the column
  // and the referenced table: `fk_` with child, parent_id and parent. `on_update` stays unset,
  // unlike on the two servers, which report a default rule.
  EXPECT_EQ(child.foreign_keys, (std::vector<ForeignKeyInfo>{{.name = "fk_child_parent_id_parent",
                                                              .columns = {"parent_id"},
                                                              .referenced_schema = "main",
                                                              .referenced_table = "parent",
                                                              .referenced_columns = {"id"},
                                                              .on_delete = "CASCADE"}}));
  EXPECT_EQ(
      child.indexes,
      (std::vector<IndexInfo>{{.name = "child_label_idx", .columns = {"label"}, .column_lengths = {std::nullopt}}}));
  // `sqlite_autoindex_parent_1` is the name SQLite itself gives the index behind a UNIQUE clause.
  // Such an index cannot be dropped on its own, so the constraint mark matters to whoever builds
  // statements from the snapshot.
  EXPECT_EQ(table_named(snapshot, "parent").indexes, (std::vector<IndexInfo>{{.name = "sqlite_autoindex_parent_1",
                                                                              .columns = {"code"},
                                                                              .is_unique = true,
                                                                              .is_constraint = true,
                                                                              .column_lengths = {std::nullopt}}}));
  expect_definitions(snapshot);
  // SQLite stores the text of CREATE VIEW without the closing semicolon; the capture adds it.
  EXPECT_EQ(table_named(snapshot, "child_view").definition, "CREATE VIEW child_view AS SELECT id, label FROM child;");
}

}  // namespace
}  // namespace quorvel::db
