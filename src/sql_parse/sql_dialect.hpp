#pragma once
// The three SQL dialects the parser knows. Text written for SQL Server or
// Oracle is read with the PostgreSQL rules, the closest of the three.

namespace quorvel::sql_parse {

enum class SqlDialect { kPostgres, kMysql, kSqlite };

}  // namespace quorvel::sql_parse
