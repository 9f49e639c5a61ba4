/*
 * Converts between the lexer's and the parser's dialect values. Going from parser to lexer and
 * back gives the same dialect, but the other round trip turns any unlisted lexer dialect into
 * PostgreSQL.
 */
#include "sql_parse/sql_dialect.hpp"

namespace quorvel::sql_parse {

SqlDialect parser_dialect(sql_lex::Dialect dialect) {
  switch (dialect) {
    case sql_lex::Dialect::kMysql:
      return SqlDialect::kMysql;
    case sql_lex::Dialect::kSqlite:
      return SqlDialect::kSqlite;
    default:
      return SqlDialect::kPostgres;
  }
}

sql_lex::Dialect lexer_dialect(SqlDialect dialect) {
  switch (dialect) {
    case SqlDialect::kMysql:
      return sql_lex::Dialect::kMysql;
    case SqlDialect::kSqlite:
      return sql_lex::Dialect::kSqlite;
    case SqlDialect::kPostgres:
      break;
  }
  return sql_lex::Dialect::kPostgres;
}

}  // namespace quorvel::sql_parse
