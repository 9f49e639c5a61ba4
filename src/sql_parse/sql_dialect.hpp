#pragma once
// The three SQL dialects the parser knows. Text written for SQL Server or
// Oracle is read with the PostgreSQL rules, the closest of the three.

#include "sql_lex/dialect_rules.hpp"

namespace quorvel::sql_parse {

enum class SqlDialect { kPostgres, kMysql, kSqlite };

// The parser's dialect for text the lexer reads in `dialect`: MySQL's and
// SQLite's own, PostgreSQL's for every other.
SqlDialect parser_dialect(sql_lex::Dialect dialect);

// The lexer's dialect of the parser's `dialect`.
sql_lex::Dialect lexer_dialect(SqlDialect dialect);

}  // namespace quorvel::sql_parse
