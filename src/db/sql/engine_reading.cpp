/*
 * Maps an engine, or a connection's type text, to the dialect the SQL lexer reads with;
 * engine_dialect is the one table beneath the other two functions.
 */
#include "db/sql/engine_reading.hpp"

#include "core/record.hpp"
#include "db/model/engine.hpp"

namespace quorvel::db {

sql_lex::Dialect engine_dialect(EngineKind engine) {
  switch (engine) {
    case EngineKind::kPostgres:
      return sql_lex::Dialect::kPostgres;
    case EngineKind::kMySql:
      return sql_lex::Dialect::kMysql;
    case EngineKind::kOracle:
      return sql_lex::Dialect::kOracle;
    case EngineKind::kSqlServer:
      return sql_lex::Dialect::kSqlServer;
    case EngineKind::kSqlite:
      return sql_lex::Dialect::kSqlite;
  }
  // Reached only by a value that no case names.
  return sql_lex::Dialect::kAnyEngine;
}

std::optional<sql_lex::Dialect> db_type_dialect(std::string_view db_type) {
  const std::optional<DbType> type = core::enum_from_text<DbType>(db_type);
  // Unrecognised text gives no dialect rather than kAnyEngine, so a caller can tell it from a
  // known engine.
  if (!type) return std::nullopt;
  return engine_dialect(engine_kind_of_type(*type));
}

sql_lex::SqlReading engine_reading(std::optional<EngineKind> engine) {
  return sql_lex::SqlReading{.dialect = engine ? engine_dialect(*engine) : sql_lex::Dialect::kAnyEngine};
}

}  // namespace quorvel::db
