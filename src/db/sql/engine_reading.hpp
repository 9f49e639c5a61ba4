#pragma once
// The lexer's reading of the SQL text an engine runs: its dialect with the
// backslash setting the engine starts with. Where no engine is known the
// dialect-free reading of the statement splitter applies.

#include <optional>
#include <string_view>

#include "db/model/engine_profile.hpp"
#include "sql_lex/dialect_rules.hpp"

namespace quorvel::db {

// The lexer's dialect of `engine` (MySQL and MariaDB share one).
sql_lex::Dialect engine_dialect(EngineKind engine);

// The lexer's dialect of a connection's `dbType` text ("postgresql",
// "mysql", "mariadb", "sqlserver", "oracle", "sqlite"); none for any other.
// The one mapping from a connection's engine to the SQL dialect: masking,
// SQL validation and the tools read it here.
std::optional<sql_lex::Dialect> db_type_dialect(std::string_view db_type);

// `engine`'s reading with its default backslash setting; none: the
// dialect-free reading (sql_lex::Dialect::kAnyEngine).
sql_lex::SqlReading engine_reading(std::optional<EngineKind> engine);

}  // namespace quorvel::db
