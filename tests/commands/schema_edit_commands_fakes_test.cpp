// The schema-edit commands on SQL Server and Oracle connections over their
// fake clients: the exact statements each sends, in order, the identity and
// default details read from the fake catalogs, and the refusals; and the
// discard of a schema change, which alters a table the same way.

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "db/oracle/oracle_provider.hpp"
#include "db/provider/live_connection.hpp"
#include "db/sqlserver/sqlserver_provider.hpp"
#include "fakes/fake_oracle.hpp"
#include "fakes/fake_sqlserver.hpp"
#include "store/records.hpp"
#include "schema/repo_files.hpp"
#include "store/writes.hpp"
#include "support/command_harness.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::commands {
namespace {

using core::Json;
using fakes::bool_cell;
using fakes::int_cell;
using fakes::null_cell;
using fakes::ora_null;
using fakes::ora_text;
using fakes::text_cell;

// Saves a connection of `type` and registers `provider` as its open
// connection under the returned id.
std::string register_connection(testing::CommandHarness& harness, db::DbType type, db::DbProvider provider) {
  // The project record needs the workspace's id and the connection record needs the project's, so
  // the three are upserted in that order.
  store::LocalStore& store = *harness.state().store.current();
  const store::WorkspaceRecord workspace = store::store_upsert_workspace(store, store::WorkspaceInput{.name = "W"});
  // The saved time-out of 7 seconds differs from the 30 the SQL Server fixture opens its engine
  // with. CreateTableSendsTheGoldenStatementsInOrder relies on that gap to tell which of the two
  // limits a statement got.
  const store::ConnectionRecord record = store::store_upsert_connection(
      store, db::ConnectionInput{.project_id = store::store_upsert_project(
                                                   store, store::ProjectInput{.workspace_id = workspace.id, .name = "P"})
                                                   .id,
                                 .name = "n", .db_type = type, .host = "db", .port = 1, .username = "u",
                                 .database = "d", .timeout_secs = 7});
  auto live = std::make_shared<db::LiveConnection>();
  live->provider = std::move(provider);
  // The map is shared state, so the lock is held from here to the return. The entry goes in under
  // the saved record's id, the same id the tests later send as connectionId, which ties a command
  // to the fake-backed provider.
  std::lock_guard lock(harness.state().connections->mutex);
  db::insert_live_connection(harness.state().connections->map, record.id, live);
  return record.id;
}

// Takes the body by value, so adding connectionId leaves the caller's Json untouched and one body
// can serve several commands. The result is nested under "request"; get_table_ddl takes its
// arguments at the top level, so its callers build their own text.
std::string request(const std::string& id, Json body) {
  body["connectionId"] = id;
  return Json{{"request", body}}.dump();
}

// True when the statements `wanted` were sent in this order (other texts
// between); the adapter sends each without its closing semicolon.
bool sent_in_order(const std::vector<std::string>& sent, const std::vector<std::string>& wanted) {
  // Counts how many of the wanted statements have been matched so far. With wanted {A;, B;},
  // sending A, X, B moves it 0, 1, 1, 2 and passes, while B, A stops at 1 and fails. Extra or
  // repeated texts do not fail the check, and an empty wanted list passes.
  std::size_t at = 0;
  for (const std::string& text : sent) {
    // The bound is tested first because later texts are still visited once all are matched, when
    // wanted[at] would be out of range. The semicolon is added back here so that one golden list
    // can be compared with both the reported and the sent statements.
    if (at < wanted.size() && text + ";" == wanted[at]) ++at;
  }
  return at == wanted.size();
}

// Runs commands against a SQL Server provider whose client is a fake. GoogleTest builds a new
// fixture object for each test, so scripted replies, recorded statements and the local store do
// not carry over from one test to the next.
class SqlServerSchemaEdits : public ::testing::Test {
 protected:
  void SetUp() override {
    // Scripted before the provider is opened, so that the version query has its answer whenever
    // the provider sends it.
    server->respond("SELECT @@VERSION", {.result_sets = {{.columns = {fakes::fake_column("", "nvarchar")},
                                                          .rows = {{text_cell("Microsoft SQL Server 2019")}}}}});
    id = register_connection(
        harness, db::DbType::kSqlserver,
        db::open_sqlserver_with(db::ConnectionTarget{.db_type = db::DbType::kSqlserver, .host = "db", .port = 1433,
                                                     .username = "sa", .database = "sales", .timeout_secs = 30},
                                "pw", server));
  }
  // Serves previews and executed commands alike, as both answer with a "statements" array holding
  // the texts with their closing semicolons.
  std::vector<std::string> statements(const Json& preview) {
    return preview.at("statements").get<std::vector<std::string>>();
  }

  // Shared with the provider, so a test can script replies and read the recorded traffic after the
  // provider has been handed to the harness. Being declared before the harness, it is also
  // released after it.
  std::shared_ptr<fakes::FakeSqlServer> server = std::make_shared<fakes::FakeSqlServer>();
  testing::CommandHarness harness;
  std::string id;
};

// The input is chosen to show what the builder changes: the comment " it's " is trimmed and its
// quote doubled, the text default new is quoted, the referenced table takes the table's own
// schema, and onUpdate RESTRICT adds no clause. ifNotExists leaves no trace in the SQL Server
// text.
TEST_F(SqlServerSchemaEdits, CreateTableSendsTheGoldenStatementsInOrder) {
  const Json body = Json::parse(R"j({"schema":"dbo","tableName":"orders","ifNotExists":true,"comment":" it's ",
    "columns":[{"name":"id","dataType":"int","isNullable":false,"isPrimaryKey":true,"isAutoIncrement":true},
               {"name":"customer_id","dataType":"int","isNullable":true,"isPrimaryKey":false,"isAutoIncrement":false},
               {"name":"state","dataType":"nvarchar(9)","isNullable":false,"isPrimaryKey":false,
                "isAutoIncrement":false,"defaultValue":"new"}],
    "indexes":[{"name":"ix_state","columns":["state"],"isUnique":true}],
    "foreignKeys":[{"name":"fk_customer","columns":["customer_id"],"referencedTable":"customers",
                    "referencedColumns":["id"],"onDelete":"SET NULL","onUpdate":"RESTRICT"}]})j");
  // The table comes first because the index, the foreign key and the description all refer to it
  // and would fail if sent before it exists.
  const std::vector<std::string> golden = {
      "CREATE TABLE [dbo].[orders] (\n  [id] int IDENTITY(1,1) NOT NULL,\n  [customer_id] int,\n"
      "  [state] nvarchar(9) NOT NULL DEFAULT 'new',\n  PRIMARY KEY ([id])\n);",
      "CREATE UNIQUE INDEX [ix_state] ON [dbo].[orders] ([state]);",
      "ALTER TABLE [dbo].[orders] ADD CONSTRAINT [fk_customer] FOREIGN KEY ([customer_id]) REFERENCES "
      "[dbo].[customers] ([id]) ON DELETE SET NULL;",
      "EXEC sys.sp_addextendedproperty @name=N'MS_Description', @value=N'it''s', @level0type=N'SCHEMA', "
      "@level0name=N'dbo', @level1type=N'TABLE', @level1name=N'orders';"};
  // The preview and the real command must report the same list, so that what a user is shown is
  // what gets run.
  EXPECT_EQ(statements(harness.ok("preview_create_table", request(id, body))), golden);
  EXPECT_EQ(statements(harness.ok("create_table", request(id, body))), golden);
  EXPECT_TRUE(sent_in_order(server->sql_sent(), golden)) << ::testing::PrintToString(server->sql_sent());
  // Each statement ran within the saved connection's time-out (7 s), not the
  // open engine's longer one (30 s).
  for (const fakes::FakeSqlServerRequest& sent : server->requests()) {
    // The recorded requests also hold the version query, which is not bound by this limit, so only
    // the statements of the edit are checked.
    if (sent.sql.starts_with("CREATE ") || sent.sql.starts_with("ALTER ") || sent.sql.starts_with("EXEC ")) {
      // A range is checked rather than exactly 7, so a statement may be given less than the full
      // saved time-out. The lower bound rules out zero.
      EXPECT_GE(sent.query_timeout_secs, 1u) << sent.sql;
      EXPECT_LE(sent.query_timeout_secs, 7u) << sent.sql;
    }
  }
}

// Covers the two kinds of quoting at once. A closing bracket is doubled inside [ ] and a single
// quote inside N'...', so a.b]c becomes [a.b]]c], where the dot is part of the name and not a
// separator.
TEST_F(SqlServerSchemaEdits, AlterRenamesAndDropsWithQuotedPaths) {
  const Json column = Json::parse(R"j({"name":"x","dataType":"int","isNullable":true,"isPrimaryKey":false,
                                      "isAutoIncrement":false})j");
  Json renamed = column;
  // originalName ties the new column y to the old x. That is why the golden list holds one
  // sp_rename for it and no ADD and DROP pair, which would lose the column's data.
  renamed["originalName"] = "x";
  renamed["name"] = "y";
  const Json alter{{"schema", "dbo"}, {"tableName", "a.b]c"}, {"newTableName", "d"},
                   {"originalColumns", {column}}, {"columns", {renamed}}, {"originalComment", "old"},
                   {"comment", "new"}};
  // The order matters. The column is renamed while the table still has its old path, then the
  // table is renamed, and the two description statements already address it as d. New names are
  // passed without brackets, because sp_rename takes them literally and would make brackets part
  // of the name. A changed comment is a drop of the old property followed by an add.
  const std::vector<std::string> golden = {
      "EXEC sp_rename N'[dbo].[a.b]]c].[x]', N'y', N'COLUMN';",
      "EXEC sp_rename N'[dbo].[a.b]]c]', N'd', N'OBJECT';",
      "EXEC sys.sp_dropextendedproperty @name=N'MS_Description', @level0type=N'SCHEMA', @level0name=N'dbo', "
      "@level1type=N'TABLE', @level1name=N'd';",
      "EXEC sys.sp_addextendedproperty @name=N'MS_Description', @value=N'new', @level0type=N'SCHEMA', "
      "@level0name=N'dbo', @level1type=N'TABLE', @level1name=N'd';"};
  EXPECT_EQ(statements(harness.ok("alter_table", request(id, alter))), golden);
  EXPECT_TRUE(sent_in_order(server->sql_sent(), golden)) << ::testing::PrintToString(server->sql_sent());

  // A procedure is renamed with the same OBJECT class as a table. The old name is a bracketed path
  // inside a string, while the new name it's only has its quote doubled.
  EXPECT_EQ(statements(harness.ok("rename_schema_object",
                                  request(id, {{"schema", "dbo"}, {"oldName", "a.b]c"}, {"newName", "it's"},
                                               {"tableType", "PROCEDURE"}}))),
            std::vector<std::string>{"EXEC sp_rename N'[dbo].[a.b]]c]', N'it''s', N'OBJECT';"});
  // The long type name SQL_STORED_PROCEDURE must come out as the plain keyword PROCEDURE in the
  // DROP statement.
  EXPECT_EQ(statements(harness.ok("drop_table", request(id, {{"schema", "dbo"}, {"tableName", "p"},
                                                             {"tableType", "SQL_STORED_PROCEDURE"}}))),
            std::vector<std::string>{"DROP PROCEDURE [dbo].[p];"});
  // The name is trimmed before it is quoted: " a]b " becomes a]b and then [a]]b].
  EXPECT_EQ(statements(harness.ok("create_schema", request(id, {{"schemaName", " a]b "}}))),
            std::vector<std::string>{"CREATE SCHEMA [a]]b];"});
  // replaceExisting puts a DROP ... IF EXISTS ahead of the definition, which itself goes through
  // unchanged.
  EXPECT_EQ(statements(harness.ok("apply_definition",
                                  request(id, {{"schema", "dbo"}, {"name", "f"}, {"tableType", "FUNCTION"},
                                               {"definition", "CREATE FUNCTION f() RETURNS int AS BEGIN RETURN 1 END;"},
                                               {"replaceExisting", true}}))),
            (std::vector<std::string>{"DROP FUNCTION IF EXISTS [dbo].[f];",
                                      "CREATE FUNCTION f() RETURNS int AS BEGIN RETURN 1 END;"}));
}

// Changes three columns in one request, with the second statement made to fail, to show both where
// the key's name comes from and that nothing after the failure is sent.
TEST_F(SqlServerSchemaEdits, PrimaryKeyDropUsesTheCatalogsNameAndAFailureStopsTheList) {
  fakes::FakeResultSet keys;
  for (const char* name : {"name", "key_type", "column_name", "key_ordinal"})
    keys.columns.push_back(fakes::fake_column(name, "nvarchar"));
  // The name pk_orders_custom appears nowhere in the requests, so a statement that holds it can
  // only have got it from this catalog row.
  keys.rows = {{text_cell("pk_orders_custom"), text_cell("PRIMARY KEY"), text_cell("id"), int_cell(1)}};
  server->respond_starting("SELECT i.name, CASE WHEN i.is_primary_key = 1", {.result_sets = {keys}});
  const Json id_column = Json::parse(
      R"({"name":"id","dataType":"int","isNullable":false,"isPrimaryKey":true,"isAutoIncrement":false})");
  // Only the key flag differs from id_column. The type and nullability stay the same, so id should
  // need the constraint dropped and nothing else.
  Json unkeyed = id_column;
  unkeyed["isPrimaryKey"] = false;
  Json added = unkeyed;
  added["name"] = "b";
  // Column c exists only to follow the failing b: its ADD must be missing from the sent
  // statements.
  Json third = unkeyed;
  third["name"] = "c";
  // Scripted without a semicolon, because that is the form in which the adapter sends the text.
  server->respond("ALTER TABLE [dbo].[orders] ADD [b] int NOT NULL", {.error = "Column names must be unique."});
  const std::string error =
      harness.err("alter_table", request(id, {{"schema", "dbo"}, {"tableName", "orders"},
                                              {"originalColumns", {id_column}}, {"columns", {unkeyed, added, third}}}));
  EXPECT_NE(error.find("Column names must be unique."), std::string::npos) << error;
  const std::vector<std::string> sent = server->sql_sent();
  // The key goes first: SQL Server alters no column its key holds.
  EXPECT_TRUE(sent_in_order(sent, {"ALTER TABLE [dbo].[orders] DROP CONSTRAINT [pk_orders_custom];",
                                   "ALTER TABLE [dbo].[orders] ADD [b] int NOT NULL;"}))
      << ::testing::PrintToString(sent);
  // Compared without the semicolon, as these are the sent texts. Losing the key does not change
  // the column itself, so no ALTER COLUMN may appear for id.
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "ALTER TABLE [dbo].[orders] ALTER COLUMN [id] int NOT NULL"), 0);
  // The failed ADD of b comes before this one, so finding it here would mean the list ran on after
  // an error.
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "ALTER TABLE [dbo].[orders] ADD [c] int NOT NULL"), 0);
  // Without the failure the key is dropped under the catalog's name.
  const Json preview = harness.ok("preview_alter_table",
                                  request(id, {{"schema", "dbo"}, {"tableName", "orders"},
                                               {"originalColumns", {id_column}}, {"columns", {unkeyed}}}));
  EXPECT_EQ(preview.at("statements").back(), "ALTER TABLE [dbo].[orders] DROP CONSTRAINT [pk_orders_custom];");
}

// Feeds the table's columns, identity values and index through separate catalog replies and checks
// that they are merged into one script.
TEST_F(SqlServerSchemaEdits, TableDdlCarriesTheCatalogsSeedIndexesAndForeignKeys) {
  fakes::FakeResultSet columns;
  for (const char* name : {"name", "data_type", "is_nullable", "default_value", "is_pk", "is_auto"})
    columns.columns.push_back(fakes::fake_column(name, "nvarchar"));
  // Each row's cells follow the order of the column names above. For id, the key flag is the
  // number 1 and the identity flag is true. The default ((0)) of c must reach the script just as
  // the catalog writes it, parentheses included.
  columns.rows = {{text_cell("id"), text_cell("int"), bool_cell(false), null_cell(), int_cell(1), bool_cell(true)},
                  {text_cell("c"), text_cell("int"), bool_cell(true), text_cell("((0))"), int_cell(0), bool_cell(false)}};
  server->respond_starting("SELECT c.name, CASE WHEN ty.name IN", {.result_sets = {columns}});
  fakes::FakeResultSet seeds;
  for (const char* name : {"name", "seed", "increment"}) seeds.columns.push_back(fakes::fake_column(name, "varchar"));
  // Values other than 1 and 10 times apart from the usual (1,1) prove that they are read: 1000 and
  // 10 become IDENTITY(1000,10), where create_table writes IDENTITY(1,1).
  seeds.rows = {{text_cell("id"), text_cell("1000"), text_cell("10")}};
  server->respond_starting("SELECT c.name, CAST(c.seed_value", {.result_sets = {seeds}});
  fakes::FakeResultSet indexes;
  for (const char* name : {"name", "is_unique", "column_name", "key_ordinal"})
    indexes.columns.push_back(fakes::fake_column(name, "nvarchar"));
  indexes.rows = {{text_cell("ix_c"), bool_cell(false), text_cell("c"), int_cell(1)}};
  server->respond_starting("SELECT i.name, i.is_unique", {.result_sets = {indexes}});
  // The request helper is not used here, because this command takes its arguments at the top level
  // and not under "request".
  const std::string ddl =
      harness.ok("get_table_ddl", Json{{"connectionId", id}, {"schema", "dbo"}, {"table", "t"}}.dump());
  EXPECT_EQ(ddl,
            "CREATE TABLE [dbo].[t] (\n  [id] int IDENTITY(1000,10) NOT NULL,\n  [c] int DEFAULT ((0)),\n"
            "  PRIMARY KEY ([id])\n);\nCREATE INDEX [ix_c] ON [dbo].[t] ([c]);");
  // Asking for the object with the type BASE TABLE must give the very same text as the table
  // command.
  EXPECT_EQ(harness.ok("get_object_ddl", request(id, {{"schema", "dbo"}, {"name", "t"}, {"tableType", "BASE TABLE"}})),
            ddl);
}

// Discarding a key change on SQL Server, whose generated key names never
// match a convention: the key is dropped and added back by the catalog's name.
TEST_F(SqlServerSchemaEdits, DiscardDropsTheKeyByTheNameTheCatalogGives) {
  const std::string key = "PK__orders__3213E83F0A1B2C3D";
  fakes::FakeResultSet schemas{.columns = {fakes::fake_column("name", "nvarchar")}, .rows = {{text_cell("dbo")}}};
  server->respond("SELECT name FROM sys.schemas ORDER BY name", {.result_sets = {schemas}});
  fakes::FakeResultSet tables{.columns = {fakes::fake_column("name", "nvarchar"), fakes::fake_column("t", "varchar")},
                              .rows = {{text_cell("orders"), text_cell("BASE TABLE")}}};
  server->respond_starting("SELECT t.name, 'BASE TABLE' AS table_type", {.result_sets = {tables}});
  fakes::FakeResultSet columns;
  for (const char* name : {"name", "data_type", "is_nullable", "default_value", "is_pk", "is_auto"})
    columns.columns.push_back(fakes::fake_column(name, "nvarchar"));
  // Both rows carry the key flag, so the live table is keyed on (id, code), one column more than
  // the stored snapshot below.
  columns.rows = {{text_cell("id"), text_cell("int"), bool_cell(false), null_cell(), int_cell(1), bool_cell(false)},
                  {text_cell("code"), text_cell("int"), bool_cell(false), null_cell(), int_cell(1), bool_cell(false)}};
  server->respond_starting("SELECT c.name, CASE WHEN ty.name IN", {.result_sets = {columns}});
  fakes::FakeResultSet keys;
  for (const char* name : {"name", "key_type", "column_name", "key_ordinal"})
    keys.columns.push_back(fakes::fake_column(name, "nvarchar"));
  // A key over several columns comes as one row per column, with the same name and a rising
  // ordinal. Both rows together stand for one constraint, so it must be dropped once.
  keys.rows = {{text_cell(key), text_cell("PRIMARY KEY"), text_cell("id"), int_cell(1)},
               {text_cell(key), text_cell("PRIMARY KEY"), text_cell("code"), int_cell(2)}};
  server->respond_starting("SELECT i.name, CASE WHEN i.is_primary_key = 1", {.result_sets = {keys}});

  // The repository knew the table keyed on id alone.
  const testing::TempDir project;
  const std::string project_path = project.path().string();
  schema::SchemaSnapshot stored{.exported_at = "2026-12-01T00:00:00+00:00", .db_type = db::DbType::kSqlserver,
                                .database = "d"};
  // The stored side marks only id as a key column. The golden list has no column statements, so
  // the key is the one difference the discard may find.
  stored.tables.push_back(schema::SchemaSnapshotTable{
      .schema = "dbo",
      .name = "orders",
      .table_type = "BASE TABLE",
      .columns = {db::ColumnInfo{.name = "id", .data_type = "int", .is_primary_key = true},
                  db::ColumnInfo{.name = "code", .data_type = "int"}}});
  // The repository is set up first, so that the snapshot file has a place to be written to.
  schema::ensure_schema_repo(project_path);
  schema::write_schema_snapshot_file(project_path, stored);

  // A table can have only one primary key, so the old one must go before the new one is added. The
  // key shrinks from (id, code) to (id) and keeps its name.
  const std::vector<std::string> golden = {
      "ALTER TABLE [dbo].[orders] DROP CONSTRAINT [" + key + "];",
      "ALTER TABLE [dbo].[orders] ADD CONSTRAINT [" + key + "] PRIMARY KEY ([id]);"};
  // The command runs the statements as well as reporting them, so the same list is checked against
  // its answer and against what the fake server received.
  const Json discarded = harness.ok(
      "discard_schema_changes_cmd",
      request(id, {{"projectPath", project_path}, {"tables", Json::array({"orders"})}}));
  EXPECT_EQ(discarded.at("statements").get<std::vector<std::string>>(), golden);
  EXPECT_TRUE(sent_in_order(server->sql_sent(), golden)) << ::testing::PrintToString(server->sql_sent());
}

// The Oracle counterpart of the fixture above, again with a fresh fake, harness and saved
// connection for each test. No reply is scripted up front, so a test that needs catalog rows has
// to supply them itself.
class OracleSchemaEdits : public ::testing::Test {
 protected:
  void SetUp() override {
    id = register_connection(
        harness, db::DbType::kOracle,
        db::open_oracle_with(db::ConnectionTarget{.db_type = db::DbType::kOracle, .host = "db", .port = 1521,
                                                  .username = "hr", .timeout_secs = 5},
                             "pw", server));
  }
  std::vector<std::string> statements(const Json& preview) {
    return preview.at("statements").get<std::vector<std::string>>();
  }

  std::shared_ptr<fakes::FakeOracle> server = std::make_shared<fakes::FakeOracle>();
  testing::CommandHarness harness;
  std::string id;
};

TEST_F(OracleSchemaEdits, BuildersGiveTheGoldenTextsAndRefusals) {
  // The default sysdate is an expression and must stay unquoted in the DDL. Quoted, as the text
  // default new is in the SQL Server test, it would be a string and not the current date.
  const Json create = Json::parse(R"j({"schema":"HR","tableName":"T","ifNotExists":true,"comment":"c",
    "columns":[{"name":"ID","dataType":"NUMBER","isNullable":false,"isPrimaryKey":true,"isAutoIncrement":true},
               {"name":"D","dataType":"DATE","isNullable":true,"isPrimaryKey":false,"isAutoIncrement":false,
                "defaultValue":"sysdate"}],
    "indexes":[{"name":"IX_D","columns":["D"]}]})j");
  EXPECT_EQ(statements(harness.ok("preview_create_table", request(id, create))),
            (std::vector<std::string>{
                "CREATE TABLE \"HR\".\"T\" (\n  \"ID\" NUMBER NOT NULL GENERATED BY DEFAULT AS IDENTITY,\n"
                "  \"D\" DATE DEFAULT sysdate,\n  PRIMARY KEY (\"ID\")\n);",
                R"(CREATE INDEX "IX_D" ON "HR"."T" ("D");)", R"(COMMENT ON TABLE "HR"."T" IS 'c';)"}));
  const Json before = Json::parse(
      R"({"name":"D","dataType":"DATE","isNullable":true,"isPrimaryKey":false,"isAutoIncrement":false})");
  Json after = before;
  after["isNullable"] = false;
  // Only the nullability differs, which gives a single MODIFY. The request has an original comment
  // but no new one, so the comment is cleared with an empty string, and on U, since the rename has
  // already run by then.
  EXPECT_EQ(statements(harness.ok("preview_alter_table",
                                  request(id, {{"schema", "HR"}, {"tableName", "T"}, {"newTableName", "U"},
                                               {"originalColumns", {before}}, {"columns", {after}},
                                               {"originalComment", "c"}}))),
            (std::vector<std::string>{R"(ALTER TABLE "HR"."T" MODIFY ("D" DATE NOT NULL);)",
                                      R"(ALTER TABLE "HR"."T" RENAME TO "U";)", R"(COMMENT ON TABLE "HR"."U" IS '';)"}));
  // A column added, an index dropped and the table renamed, in that order.
  Json added = before;
  added["name"] = "E";
  // IX_D is listed among the original indexes and the request names no new ones, so it is dropped.
  // Its name is qualified by the schema and not by the table, because Oracle indexes are schema
  // objects. With no comment on either side, no COMMENT statement follows.
  EXPECT_EQ(statements(harness.ok("preview_alter_table",
                                  request(id, {{"schema", "HR"}, {"tableName", "T"}, {"newTableName", "U"},
                                               {"originalColumns", {before}}, {"columns", {before, added}},
                                               {"originalIndexes", {{{"name", "IX_D"}, {"columns", {"D"}}}}}}))),
            (std::vector<std::string>{R"(ALTER TABLE "HR"."T" ADD ("E" DATE);)", R"(DROP INDEX "HR"."IX_D";)",
                                      R"(ALTER TABLE "HR"."T" RENAME TO "U";)"}));
  // The refusal repeats the object type taken from the request, and the whole message is compared
  // because it is shown as it stands.
  EXPECT_EQ(harness.err("rename_schema_object", request(id, {{"schema", "HR"}, {"oldName", "P"}, {"newName", "Q"},
                                                             {"tableType", "PROCEDURE"}})),
            "Oracle does not support renaming PROCEDUREs. Recreate the PROCEDURE with the new name.");
  EXPECT_EQ(harness.err("create_schema", request(id, {{"schemaName", "s"}})),
            "Oracle schemas are users. Create a user instead.");
  // A request without a required key fails before anything is built.
  Json no_columns = create;
  // The same body built a table above, so the missing key is the only possible cause of the error.
  no_columns.erase("columns");
  EXPECT_NE(harness.err("create_table", request(id, no_columns)).find("missing field `columns`"), std::string::npos);
  EXPECT_EQ(statements(harness.ok("rename_schema_object",
                                  request(id, {{"schema", "HR"}, {"oldName", "V"}, {"newName", "W"},
                                               {"tableType", "VIEW"}}))),
            std::vector<std::string>{R"(RENAME "HR"."V" TO "W";)"});
  // Nothing was sent for the refusals.
  for (const fakes::FakeOracleCall& call : server->calls()) {
    // The check looks at the text of each recorded call rather than for an empty list, as calls
    // made for the accepted commands may be recorded too.
    EXPECT_EQ(call.sql.find("PROCEDURE"), std::string::npos) << call.sql;
  }
}

// Runs the command twice: once to learn the exact query texts, then again with rows scripted for
// them.
TEST_F(OracleSchemaEdits, TableDdlCarriesDefaultsAndAlwaysIdentities) {
  // The answer is ignored. This call is made only so that the fake records the catalog queries,
  // which saves the test from spelling them out in full.
  harness.ok("get_table_ddl", Json{{"connectionId", id}, {"schema", "HR"}, {"table", "T"}}.dump());
  std::string columns_sql;
  std::string extras_sql;
  for (const std::string& sql : server->queries()) {
    if (sql.starts_with("SELECT c.column_name, c.data_type ||")) columns_sql = sql;
    if (sql.starts_with("SELECT c.column_name, c.data_default")) extras_sql = sql;
  }
  // Stops the test here if a query's opening words have changed. Otherwise the replies would be
  // set for an empty text and the failure would show up later as a puzzling difference in the DDL.
  ASSERT_FALSE(columns_sql.empty());
  ASSERT_FALSE(extras_sql.empty());
  // The third cell is the nullable flag, so N for ID gives NOT NULL and Y for NOTE gives nothing.
  // The last two cells are Y for ID, the key and identity column, and N for NOTE.
  server->respond(columns_sql,
                  {.rows = {.rows = {{ora_text("ID"), ora_text("NUMBER(10)"), ora_text("N"), ora_text("Y"),
                                      ora_text("Y")},
                                     {ora_text("NOTE"), ora_text("VARCHAR2(9)"), ora_text("Y"), ora_text("N"),
                                      ora_text("N")}}}});
  // The identity column reports its sequence's nextval as a default, which must not appear in the
  // DDL because the identity clause takes its place. NOTE's default already is a quoted literal:
  // only its trailing space and line break are removed, and its doubled quote is not doubled
  // again.
  server->respond(extras_sql, {.rows = {.rows = {{ora_text("ID"), ora_text("\"HR\".\"ISEQ$$_1\".nextval"),
                                                  ora_text("ALWAYS")},
                                                 {ora_text("NOTE"), ora_text("'it''s' \n"), ora_null()}}}});
  EXPECT_EQ(harness.ok("get_table_ddl", Json{{"connectionId", id}, {"schema", "HR"}, {"table", "T"}}.dump()),
            "CREATE TABLE \"HR\".\"T\" (\n  \"ID\" NUMBER(10) NOT NULL GENERATED ALWAYS AS IDENTITY,\n"
            "  \"NOTE\" VARCHAR2(9) DEFAULT 'it''s',\n  PRIMARY KEY (\"ID\")\n);");
}

}  // namespace
}  // namespace quorvel::commands
