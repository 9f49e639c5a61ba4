#include "db/ddl/alter_columns.hpp"

#include <gtest/gtest.h>

namespace quorvel::db::ddl {
namespace {

using D = DdlDialect;
using Statements = std::vector<std::string>;

ColumnDefinition col(std::string name, std::string type, bool nullable = true, bool key = false,
                     std::optional<std::string> default_value = std::nullopt) {
  return ColumnDefinition{.name = std::move(name),
                          .data_type = std::move(type),
                          .is_nullable = nullable,
                          .is_primary_key = key,
                          .default_value = std::move(default_value)};
}

ColumnDefinition renamed(ColumnDefinition column, std::string new_name) {
  column.original_name = column.name;
  column.name = std::move(new_name);
  return column;
}

TEST(BuildAlterTableStatements, EquivalentListsGiveNothing) {
  const std::vector<ColumnDefinition> before = {col("id", "integer", false, true), col("s", "Text ", true, false, "'x'")};
  const std::vector<ColumnDefinition> after = {col("id", "INTEGER", false, true), col("s", "text", true, false, "x")};
  for (D dialect : {D::kPostgres, D::kMySql, D::kOracle, D::kSqlServer, D::kSqlite}) {
    EXPECT_EQ(build_alter_table_statements(dialect, "s", "t", before, after), Statements{});
  }
}

TEST(BuildAlterTableStatements, PostgresRenameTypeNullabilityDefaultAddDropAndKeyOrder) {
  const std::vector<ColumnDefinition> before = {col("a", "int", false, true), col("b", "int", false, true),
                                                col("old", "text"), col("n", "text", true, false, "now()"),
                                                col("d", "text", true, false, "x")};
  std::vector<ColumnDefinition> after = {col("b", "int", false, true), col("a", "int", false, true),
                                         renamed(col("old", "varchar(9)", false), "new"),
                                         col("n", "text", true, false, "CURRENT_TIMESTAMP"),
                                         col("d", "text", true, false, "  "), col("e", "text", true, false, "O'Brien")};
  EXPECT_EQ(build_alter_table_statements(D::kPostgres, "s", "Big", before, after),
            (Statements{
                R"(ALTER TABLE "s"."Big" DROP CONSTRAINT IF EXISTS "Big_pkey";)",
                R"(ALTER TABLE "s"."Big" RENAME COLUMN "old" TO "new";)",
                R"(ALTER TABLE "s"."Big" ALTER COLUMN "new" TYPE varchar(9);)",
                R"(ALTER TABLE "s"."Big" ALTER COLUMN "new" SET NOT NULL;)",
                R"(ALTER TABLE "s"."Big" ALTER COLUMN "d" DROP DEFAULT;)",
                R"(ALTER TABLE "s"."Big" ADD COLUMN "e" text DEFAULT 'O''Brien';)",
                R"(ALTER TABLE "s"."Big" ADD PRIMARY KEY ("b", "a");)",
            }));
  // The key's real name, read from the database, replaces the assumed one.
  EXPECT_EQ(build_alter_table_statements(D::kPostgres, "s", "t", {col("a", "int", false, true)}, {col("a", "int", false)},
                                         std::string("my_pk")),
            Statements{R"(ALTER TABLE "s"."t" DROP CONSTRAINT IF EXISTS "my_pk";)"});
  EXPECT_EQ(build_alter_table_statements(D::kPostgres, "s", "t", {col("a", "int")}, {col("a", "int", true, false, "7")}),
            Statements{R"(ALTER TABLE "s"."t" ALTER COLUMN "a" SET DEFAULT 7;)"});
}

TEST(BuildAlterTableStatements, DropsComeFirstAndEachDialectChangesItsWay) {
  const std::vector<ColumnDefinition> before = {col("id", "int", false, true), col("gone", "int"),
                                                col("c", "varchar(5)", true, false, "a")};
  const std::vector<ColumnDefinition> after = {col("new", "int", false, false, "0"), col("id", "int", false, true),
                                               renamed(col("c", "varchar(9)", true, false, "C:\\temp"), "c2")};
  struct Case {
    D dialect;
    Statements expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {D::kMySql,
            {"ALTER TABLE `s`.`t` DROP COLUMN `gone`;", "ALTER TABLE `s`.`t` ADD COLUMN `new` int NOT NULL DEFAULT 0;",
             "ALTER TABLE `s`.`t` RENAME COLUMN `c` TO `c2`;",
             "ALTER TABLE `s`.`t` MODIFY COLUMN `c2` varchar(9) DEFAULT 'C:\\\\temp';"}},
           {D::kOracle,
            {R"(ALTER TABLE "s"."t" DROP COLUMN "gone";)", R"(ALTER TABLE "s"."t" ADD ("new" int NOT NULL DEFAULT 0);)",
             R"(ALTER TABLE "s"."t" RENAME COLUMN "c" TO "c2";)",
             R"(ALTER TABLE "s"."t" MODIFY ("c2" varchar(9) DEFAULT 'C:\temp');)"}},
           {D::kSqlServer,
            {"ALTER TABLE [s].[t] DROP COLUMN [gone];", "ALTER TABLE [s].[t] ADD [new] int NOT NULL DEFAULT 0;",
             "EXEC sp_rename N'[s].[t].[c]', N'c2', N'COLUMN';",
             "ALTER TABLE [s].[t] ALTER COLUMN [c2] varchar(9) NULL;"}},
           {D::kSqlite,
            {R"(ALTER TABLE "t" DROP COLUMN "gone";)", R"(ALTER TABLE "t" ADD COLUMN "new" int NOT NULL DEFAULT 0;)",
             R"(ALTER TABLE "t" RENAME COLUMN "c" TO "c2";)",
             "-- SQLite cannot change c2 in place. Create a new table with the definition you want, copy the rows "
             "over, and rename it."}},
       }) {
    SCOPED_TRACE(c.expected.front());
    EXPECT_EQ(build_alter_table_statements(c.dialect, c.dialect == D::kSqlite ? " " : "s", "t", before, after),
              c.expected);
  }
}

TEST(BuildAlterTableStatements, KeyStatementsAndSqliteRefusalInByteOrder) {
  const std::vector<ColumnDefinition> before = {col("id", "int", false, true), col("b", "int"), col("Z", "int")};
  const std::vector<ColumnDefinition> after = {col("id", "int", false, true), col("b", "bigint", false, true),
                                               col("Z", "int", true, false, "1"), col("x", "int")};
  EXPECT_EQ(build_alter_table_statements(D::kSqlite, "", "t", before, after),
            (Statements{R"(ALTER TABLE "t" ADD COLUMN "x" int;)",
                        "-- SQLite cannot change Z, b, the primary key in place. Create a new table with the "
                        "definition you want, copy the rows over, and rename it."}));
  const std::vector<ColumnDefinition> keyed = {col("id", "int", false, true)};
  const std::vector<ColumnDefinition> unkeyed = {col("id", "int", false)};
  EXPECT_EQ(build_alter_table_statements(D::kSqlServer, "dbo", "o]d", keyed, {col("id", "int", false, true),
                                                                              col("k", "int", false, true)}),
            (Statements{"ALTER TABLE [dbo].[o]]d] DROP CONSTRAINT [PK_o]]d];",
                        "ALTER TABLE [dbo].[o]]d] ADD [k] int NOT NULL;",
                        "ALTER TABLE [dbo].[o]]d] ADD CONSTRAINT [PK_o]]d] PRIMARY KEY ([id], [k]);"}));
  // A column whose only change is key membership is not restated.
  EXPECT_EQ(build_alter_table_statements(D::kOracle, "HR", "T", keyed, unkeyed),
            (Statements{R"(ALTER TABLE "HR"."T" DROP PRIMARY KEY;)"}));
  EXPECT_EQ(build_alter_table_statements(D::kMySql, "db", "t", unkeyed, keyed),
            (Statements{"ALTER TABLE `db`.`t` ADD PRIMARY KEY (`id`);"}));
}

// A key column cannot lose NOT NULL while the key holds it, so the old key
// goes first; only a MySQL AUTO_INCREMENT key column must lose that while
// still keyed, so there the key goes after the columns.
TEST(BuildAlterTableStatements, TheOldKeyIsDroppedBeforeAColumnLeavingItChanges) {
  const std::vector<ColumnDefinition> before = {col("id", "int", false, true), col("code", "int", false, true)};
  const std::vector<ColumnDefinition> after = {col("id", "int", false, true), col("code", "int")};
  struct Case {
    D dialect;
    Statements expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {D::kPostgres,
            {R"(ALTER TABLE "s"."t" DROP CONSTRAINT IF EXISTS "t_pkey";)",
             R"(ALTER TABLE "s"."t" ALTER COLUMN "code" DROP NOT NULL;)", R"(ALTER TABLE "s"."t" ADD PRIMARY KEY ("id");)"}},
           {D::kSqlServer,
            {"ALTER TABLE [s].[t] DROP CONSTRAINT [PK_t];", "ALTER TABLE [s].[t] ALTER COLUMN [code] int NULL;",
             "ALTER TABLE [s].[t] ADD CONSTRAINT [PK_t] PRIMARY KEY ([id]);"}},
           {D::kMySql,
            {"ALTER TABLE `s`.`t` DROP PRIMARY KEY;", "ALTER TABLE `s`.`t` MODIFY COLUMN `code` int;",
             "ALTER TABLE `s`.`t` ADD PRIMARY KEY (`id`);"}},
       }) {
    SCOPED_TRACE(c.expected.front());
    EXPECT_EQ(build_alter_table_statements(c.dialect, "s", "t", before, after), c.expected);
  }
  ColumnDefinition counter = col("id", "int", false, true);
  counter.is_auto_increment = true;
  ColumnDefinition plain_counter = col("id", "int", false);
  EXPECT_EQ(build_alter_table_statements(D::kMySql, "s", "t", {counter, col("code", "int", false)},
                                         {plain_counter, col("code", "int", false, true)}),
            (Statements{"ALTER TABLE `s`.`t` MODIFY COLUMN `id` int NOT NULL;", "ALTER TABLE `s`.`t` DROP PRIMARY KEY;",
                        "ALTER TABLE `s`.`t` ADD PRIMARY KEY (`code`);"}));
}

TEST(SqlServerObjectPath, QuotesEachPartSoDotsAndBracketsStayInside) {
  EXPECT_EQ(sqlserver_object_path({"dbo", "a.b]c", "col"}), "[dbo].[a.b]]c].[col]");
}

}  // namespace
}  // namespace quorvel::db::ddl
