/*
 * Checks the SQL that takes live objects back to their stored form, and the guards on that SQL.
 * build_discard_statements gets the stored tables, the live snapshot, the names to revert and a
 * callback that looks up a primary key's name in the database. Stored text ends up in executable
 * statements, so column types, defaults and view definitions are checked while the list is built,
 * and check_single_statements examines finished statements separately. Refusals arrive as
 * core::AppError.
 */
#include "schema/publish/discard_changes.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <initializer_list>

#include "core/app_error.hpp"

namespace quorvel::schema {
// Named after the file: a unity build compiles the program's test files
// together, where helpers of the same name would collide.
namespace discard_changes_test {

SchemaSnapshotTable table(std::string name, std::vector<db::ColumnInfo> columns) {
  return SchemaSnapshotTable{
      .schema = "app", .name = std::move(name), .table_type = "BASE TABLE", .columns = std::move(columns)};
}

SchemaSnapshotTable view(std::string name, std::string definition) {
  return SchemaSnapshotTable{.schema = "app", .name = std::move(name), .table_type = "VIEW", .definition = definition};
}

db::ColumnInfo column(std::string name, std::string type, std::optional<std::string> default_value = {}) {
  return db::ColumnInfo{.name = std::move(name), .data_type = std::move(type), .is_nullable = true,
                        .default_value = std::move(default_value)};
}

// For tables whose key stays: the key's name is never asked for.
std::optional<std::string> unread_key(const std::string& schema, const std::string& table) {
  // ADD_FAILURE marks the test as failed but lets it run on, so a value still has to be returned.
  ADD_FAILURE() << "the key name of " << schema << "." << table << " was read";
  return std::nullopt;
}

TEST(DiscardStatements, RevertEachObjectAsWhatItIs) {
  const std::vector<SchemaSnapshotTable> stored = {
      view("gone_v", "CREATE VIEW app.gone_v AS SELECT 1"), table("orders", {column("qty", "int")}),
      table("kept", {column("a", "int")})};
  // The names requested below match without regard to case and with or without a schema: "EXTRA_V"
  // finds extra_v, "app.gone_v" finds gone_v and "orders" finds the live Orders.
  const SchemaSnapshot live{.db_type = db::DbType::kPostgresql,
                            .tables = {view("extra_v", "CREATE VIEW app.extra_v AS SELECT 1"),
                                       table("Orders", {column("quantity", "int")}), table("kept", {column("a", "int")})}};
  // The direction is live to stored: a view only in live is dropped, one only in stored is created
  // from its definition, and quantity is renamed back to qty. The ALTER uses the live spelling
  // "Orders", since that is the table it runs on. "kept" is equal on both sides and adds no
  // statement.
  EXPECT_EQ(build_discard_statements(stored, live, {"EXTRA_V", "app.gone_v", "orders", "kept"}, unread_key),
            (std::vector<std::string>{R"(DROP VIEW "app"."extra_v";)", "CREATE VIEW app.gone_v AS SELECT 1;",
                                      R"(ALTER TABLE "app"."Orders" RENAME COLUMN "quantity" TO "qty";)"}));
  // A name that matches no object gives an empty list, not an error.
  EXPECT_TRUE(build_discard_statements(stored, live, {"nothing"}, unread_key).empty());
}

TEST(DiscardStatements, AKeyWhoseColumnsChangedIsDroppedByTheNameTheDatabaseGives) {
  db::ColumnInfo id = column("id", "int");
  id.is_nullable = false;
  id.is_primary_key = true;
  // Copies of id keep everything but the name equal, so stored (key on id) and live (key on id and
  // code) differ in the key alone.
  db::ColumnInfo code = id;
  code.name = "code";
  db::ColumnInfo plain_code = code;
  plain_code.is_primary_key = false;
  const std::vector<SchemaSnapshotTable> stored = {table("orders", {id, plain_code})};
  std::vector<std::string> asked;
  // The return type is spelled out because the lambda returns a string literal, which must become
  // an optional string. Each call is noted in asked, so the test can count the lookups.
  const auto read = [&](const std::string& schema, const std::string& name) -> std::optional<std::string> {
    asked.push_back(schema + "." + name);
    return "orders_key";
  };
  const SchemaSnapshot postgres{.db_type = db::DbType::kPostgresql, .tables = {table("orders", {id, code})}};
  // On PostgreSQL the name read from the database is used for the drop only; the key is added back
  // without one.
  EXPECT_EQ(build_discard_statements(stored, postgres, {"orders"}, read),
            (std::vector<std::string>{R"(ALTER TABLE "app"."orders" DROP CONSTRAINT IF EXISTS "orders_key";)",
                                      R"(ALTER TABLE "app"."orders" ADD PRIMARY KEY ("id");)"}));
  const SchemaSnapshot sqlserver{.db_type = db::DbType::kSqlserver, .tables = {table("orders", {id, code})}};
  // On SQL Server the new key takes over the name of the dropped one.
  EXPECT_EQ(build_discard_statements(stored, sqlserver, {"orders"}, read),
            (std::vector<std::string>{"ALTER TABLE [app].[orders] DROP CONSTRAINT [orders_key];",
                                      "ALTER TABLE [app].[orders] ADD CONSTRAINT [orders_key] PRIMARY KEY ([id]);"}));
  // Two builds, two entries: the name is looked up once per build, although SQL Server uses it in
  // two statements.
  EXPECT_EQ(asked, (std::vector<std::string>{"app.orders", "app.orders"}));
  // MySQL drops the key without a name.
  const SchemaSnapshot mariadb{.db_type = db::DbType::kMariadb, .tables = {table("orders", {id, code})}};
  EXPECT_EQ(build_discard_statements(stored, mariadb, {"orders"}, unread_key),
            (std::vector<std::string>{"ALTER TABLE `app`.`orders` DROP PRIMARY KEY;",
                                      "ALTER TABLE `app`.`orders` ADD PRIMARY KEY (`id`);"}));
}

TEST(DiscardStatements, RefuseStoredTextThatCouldRunMore) {
  // The samples cover a second statement, a line comment, a block comment, an unclosed quote and a
  // default that closes a bracket early. The first three sit in the type, the last two in the
  // default, so both fields have to be checked.
  for (const db::ColumnInfo& bad : std::initializer_list<db::ColumnInfo>{
           column("c", "int; DROP TABLE x"), column("c", "int -- x"), column("c", "int /* x */"),
           column("c", "int", "'open"), column("c", "int", "1); DROP TABLE x; --")}) {
    SCOPED_TRACE(bad.data_type + " " + bad.default_value.value_or(""));
    // The bad column is absent from live, so reverting must add it back, which is what would put
    // its stored text into SQL.
    const std::vector<SchemaSnapshotTable> stored = {table("t", {column("a", "int"), bad})};
    const SchemaSnapshot live{.tables = {table("t", {column("a", "int")})}};
    try {
      build_discard_statements(stored, live, {"t"}, unread_key);
      // Reached only if the call did not throw.
      ADD_FAILURE() << "accepted";
    } catch (const core::AppError& error) {
      EXPECT_EQ(error.text(),
                "El snapshot guardado no se puede ejecutar: el tipo o el valor por defecto de la columna c de la "
                "tabla app.t contiene ';', '--', '/*' o comillas sin cerrar");
    }
  }
  const SchemaSnapshot live{.tables = {table("t", {column("a", "int")})}};
  // A doubled quote inside a string is an escaped one, so this default is closed and gives a
  // single ADD statement.
  EXPECT_EQ(build_discard_statements({table("t", {column("a", "int", "'it''s'")})}, live, {"t"}, unread_key).size(),
            1U);
  // Quotes close where the engine closes them: MySQL's '\'' is one string,
  // PostgreSQL's is a string and an open one; MySQL's "#" starts a comment.
  const SchemaSnapshot my_live{.db_type = db::DbType::kMysql, .tables = {table("t", {column("a", "int")})}};
  // The C++ literal stands for four characters: quote, backslash, quote, quote. Where a backslash
  // escapes, the third is content and the fourth closes the string. Where it does not, the third
  // closes and the fourth opens another, so the same default is refused below.
  EXPECT_EQ(
      build_discard_statements({table("t", {column("a", "text", "'\\''")})}, my_live, {"t"}, unread_key).size(), 1U);
  EXPECT_THROW(build_discard_statements({table("t", {column("a", "text", "'\\''")})}, live, {"t"}, unread_key),
               core::AppError);
  EXPECT_THROW(build_discard_statements({table("t", {column("a", "int # x")})}, my_live, {"t"}, unread_key),
               core::AppError);
}

TEST(DiscardStatements, RefuseAStoredDefinitionThatIsNotACreate) {
  const SchemaSnapshot live{.tables = {view("v", "CREATE VIEW app.v AS SELECT 2")}};
  // The definitions are reached in two ways: v exists in live with other text and would be
  // replaced, while gone exists only in the stored tables and would be created. In the second, a
  // leading comment must not hide that the statement is a DROP.
  for (const std::vector<SchemaSnapshotTable>& stored :
       {std::vector{view("v", "DELETE FROM app.orders")}, std::vector{view("gone", "/* c */ DROP TABLE app.orders")}}) {
    try {
      build_discard_statements(stored, live, {"v", "gone"}, unread_key);
      ADD_FAILURE() << "accepted " << *stored[0].definition;
    } catch (const core::AppError& error) {
      EXPECT_EQ(error.text(), fmt::format("El snapshot guardado no se puede ejecutar: la definición de app.{} no "
                                          "empieza por CREATE",
                                          stored[0].name));
    }
  }
  // Leading comments and lower-case keywords are allowed before and in CREATE. The two statements
  // are the drop of the live view and its creation from the stored text.
  EXPECT_EQ(
      build_discard_statements({view("v", "-- kept\n create view app.v AS SELECT 1")}, live, {"v"}, unread_key).size(),
      2U);
}

TEST(DiscardStatements, RunOnlyWhenEachIsOneStatement) {
  // Semicolons between the $$ marks belong to the function body and do not end the statement.
  EXPECT_NO_THROW(check_single_statements({"DROP TABLE a;", "CREATE FUNCTION f() AS $$ select 1; select 2 $$;"}));
  EXPECT_THROW(check_single_statements({"CREATE VIEW v AS SELECT 1; DROP TABLE x;"}), core::AppError);
  try {
    // A line holding only a comment stands for a change that cannot be made. Its text, without the
    // dashes, becomes the error message.
    check_single_statements({"-- SQLite cannot change a in place."});
    ADD_FAILURE() << "a refusal line passed";
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.text(), "SQLite cannot change a in place.");
  }
}

}  // namespace discard_changes_test
}  // namespace quorvel::schema
