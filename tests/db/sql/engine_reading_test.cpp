/*
 * Checks how a connection's dbType text becomes a lexer dialect and then a parser dialect. One
 * table feeds both steps. db_type_dialect gives an optional dialect, and parser_dialect takes its
 * value, or kStandard when it has none.
 */
#include "db/sql/engine_reading.hpp"

#include <gtest/gtest.h>

#include "sql_parse/sql_dialect.hpp"

namespace quorvel::db {
namespace {

// A connection's dbType text names the lexer's dialect in one place; the
// parser's three dialects follow from it.
TEST(DbTypeDialect, MapsEachEngineOnce) {
  struct Case {
    std::string_view db_type;
    std::optional<sql_lex::Dialect> dialect;
    sql_parse::SqlDialect parser;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"postgresql", sql_lex::Dialect::kPostgres, sql_parse::SqlDialect::kPostgres},
           {"mysql", sql_lex::Dialect::kMysql, sql_parse::SqlDialect::kMysql},
           {"mariadb", sql_lex::Dialect::kMysql, sql_parse::SqlDialect::kMysql},
           {"sqlserver", sql_lex::Dialect::kSqlServer, sql_parse::SqlDialect::kPostgres},
           {"oracle", sql_lex::Dialect::kOracle, sql_parse::SqlDialect::kPostgres},
           {"sqlite", sql_lex::Dialect::kSqlite, sql_parse::SqlDialect::kSqlite},
           {"SQLite", std::nullopt, sql_parse::SqlDialect::kPostgres},
           {"", std::nullopt, sql_parse::SqlDialect::kPostgres},
       }) {
    SCOPED_TRACE(c.db_type);
    EXPECT_EQ(db_type_dialect(c.db_type), c.dialect);
    // "SQLite" differs from "sqlite" in case alone and finds no dialect; kStandard then stands in
    // for it, and the parser side falls to kPostgres.
    EXPECT_EQ(sql_parse::parser_dialect(db_type_dialect(c.db_type).value_or(sql_lex::Dialect::kStandard)), c.parser);
  }
}

}  // namespace
}  // namespace quorvel::db
