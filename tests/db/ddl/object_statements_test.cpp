#include "db/ddl/object_statements.hpp"

#include <gtest/gtest.h>

namespace quorvel::db::ddl {
namespace {

using D = DdlDialect;
using Statements = std::vector<std::string>;

TEST(BuildDropObjectStatements, ChoosesByKindPerDialect) {
  struct Case {
    D dialect;
    std::string_view schema;
    std::string_view type;
    std::string_view expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {D::kPostgres, "s", "BASE TABLE", R"(DROP TABLE "s"."t";)"},
           {D::kPostgres, "s", "MATERIALIZED VIEW", R"(DROP VIEW "s"."t";)"},
           {D::kMySql, "s", "system view", "DROP VIEW `s`.`t`;"},
           {D::kPostgres, "s", "ROUTINE", R"(DROP FUNCTION "s"."t";)"},
           {D::kOracle, "HR", "PROCEDURE", R"(DROP PROCEDURE "HR"."t";)"},
           {D::kSqlServer, "dbo", "SQL_STORED_PROCEDURE", "DROP PROCEDURE [dbo].[t];"},
           {D::kSqlServer, "dbo", "VIEW", "DROP VIEW [dbo].[t];"},
           {D::kSqlite, "  ", "table", R"(DROP TABLE "t";)"},
           {D::kSqlite, "", "PROCEDURE", "-- SQLite has no procedures (t)."},
       }) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(build_drop_object_statements(c.dialect, c.schema, "t", c.type), c.expected);
  }
}

TEST(BuildRenameObjectStatement, TablesViewsAndRoutinesPerDialect) {
  struct Case {
    D dialect;
    std::string_view type;
    StatementOrRefusal expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {D::kPostgres, "BASE TABLE", {R"(ALTER TABLE "s"."a" RENAME TO "b";)"}},
           {D::kMySql, "BASE TABLE", {"RENAME TABLE `s`.`a` TO `s`.`b`;"}},
           {D::kOracle, "TABLE", {R"(ALTER TABLE "s"."a" RENAME TO "b";)"}},
           {D::kSqlServer, "BASE TABLE", {"EXEC sp_rename N'[s].[a]', N'b', N'OBJECT';"}},
           {D::kSqlite, "table", {R"(ALTER TABLE "s"."a" RENAME TO "b";)"}},
           {D::kPostgres, "MATERIALIZED VIEW", {R"(ALTER VIEW "s"."a" RENAME TO "b";)"}},
           {D::kOracle, "VIEW", {R"(RENAME "s"."a" TO "b";)"}},
           {D::kMySql, "VIEW", {"RENAME TABLE `s`.`a` TO `s`.`b`;"}},
           {D::kSqlite,
            "view",
            {"-- SQLite cannot rename the view a. Drop it and create it again with the new name."}},
           {D::kPostgres, "ROUTINE", {R"(ALTER FUNCTION "s"."a" RENAME TO "b";)"}},
           {D::kSqlServer, "PROCEDURE", {"EXEC sp_rename N'[s].[a]', N'b', N'OBJECT';"}},
           {D::kMySql,
            "PROCEDURE",
            {"MySQL does not support renaming PROCEDUREs. Recreate the PROCEDURE with the new name.", true}},
           {D::kOracle,
            "FUNCTION",
            {"Oracle does not support renaming FUNCTIONs. Recreate the FUNCTION with the new name.", true}},
           {D::kSqlite, "FUNCTION", {"SQLite has no functions.", true}},
       }) {
    SCOPED_TRACE(c.expected.text);
    EXPECT_EQ(build_rename_object_statement(c.dialect, "s", "a", "b", c.type), c.expected);
  }
  // The old path is quoted part by part; quotes are doubled inside the
  // literals and the new name stays bare.
  EXPECT_EQ(build_rename_table_statement(D::kSqlServer, "d'bo", "a.b]c", "it's"),
            "EXEC sp_rename N'[d''bo].[a.b]]c]', N'it''s', N'OBJECT';");
}

TEST(BuildCreateSchemaStatement, QuotesOrRefuses) {
  EXPECT_EQ(build_create_schema_statement(D::kPostgres, "a\"b"), StatementOrRefusal{R"(CREATE SCHEMA "a""b";)"});
  EXPECT_EQ(build_create_schema_statement(D::kMySql, "sales"), StatementOrRefusal{"CREATE DATABASE `sales`;"});
  EXPECT_EQ(build_create_schema_statement(D::kSqlServer, "a]b"), StatementOrRefusal{"CREATE SCHEMA [a]]b];"});
  EXPECT_EQ(build_create_schema_statement(D::kOracle, "s"),
            (StatementOrRefusal{"Oracle schemas are users. Create a user instead.", true}));
  EXPECT_EQ(build_create_schema_statement(D::kSqlite, "s"),
            (StatementOrRefusal{"A SQLite file has a single schema. Open another file to work with another database.",
                                true}));
}

TEST(BuildApplyDefinitionStatements, DropsOnlyWhatReplaceNeeds) {
  struct Case {
    D dialect;
    std::string_view type;
    std::string_view definition;
    bool replace;
    Statements expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {D::kPostgres, "VIEW", "CREATE VIEW v AS SELECT 1;", true,
            {R"(DROP VIEW IF EXISTS "public"."v";)", "CREATE VIEW v AS SELECT 1;"}},
           {D::kPostgres, "VIEW", "create or Replace view v as select 1", true, {"create or Replace view v as select 1;"}},
           {D::kMySql, "PROCEDURE", "CREATE PROCEDURE v() BEGIN SELECT 1; END", true,
            {"DROP PROCEDURE IF EXISTS `public`.`v`;", "CREATE PROCEDURE v() BEGIN SELECT 1; END;"}},
           {D::kSqlServer, "FUNCTION", "CREATE FUNCTION v() RETURNS int AS BEGIN RETURN 1 END", true,
            {"DROP FUNCTION IF EXISTS [public].[v];", "CREATE FUNCTION v() RETURNS int AS BEGIN RETURN 1 END;"}},
           {D::kOracle, "VIEW", "CREATE VIEW v AS SELECT 1 FROM dual", true,
            {R"(DROP VIEW IF EXISTS "public"."v";)", "CREATE VIEW v AS SELECT 1 FROM dual;"}},
           {D::kSqlite, "FUNCTION", "CREATE VIEW x AS SELECT 1", true,
            {"-- SQLite has no functions (v).", "CREATE VIEW x AS SELECT 1;"}},
           {D::kPostgres, "BASE TABLE", "CREATE TABLE v (a int)", true, {"CREATE TABLE v (a int);"}},
           {D::kPostgres, "PROCEDURE", "CREATE PROCEDURE v() AS $$ $$ LANGUAGE sql", false,
            {"CREATE PROCEDURE v() AS $$ $$ LANGUAGE sql;"}},
           {D::kPostgres, "VIEW", "SELECT 1; \n\n", false, {"SELECT 1;"}},
           {D::kPostgres, "VIEW", "SELECT 1;; ;", false, {"SELECT 1;; ;"}},
           {D::kPostgres, "VIEW", " \n;; ", true, {}},
       }) {
    SCOPED_TRACE(c.definition);
    EXPECT_EQ(build_apply_definition_statements(c.dialect, "public", "v", c.type, c.definition, c.replace), c.expected);
  }
}

}  // namespace
}  // namespace quorvel::db::ddl
