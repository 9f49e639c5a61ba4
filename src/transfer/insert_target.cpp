/*
 * Reads which table an INSERT names and compares it with a known table. The statement's head is
 * split by the engine's reading into name parts, which become an InsertTarget, and the match fills
 * in a schema that the statement left out.
 */
#include "transfer/insert_target.hpp"

#include "core/ascii_text.hpp"
#include "db/sql/engine_reading.hpp"
#include "sql_lex/statement_head.hpp"

namespace quorvel::transfer {
namespace {

// A name as the table comparison takes it: a word upper-cased, a quoted
// name as written.
std::string comparable_name(const sql_lex::NamePart& part) {
  return part.quoted ? part.text : core::ascii_upper(part.text);
}

}  // namespace

std::optional<InsertTarget> read_insert_target(std::string_view statement, std::optional<db::EngineKind> engine) {
  const std::optional<std::vector<sql_lex::NamePart>> parts =
      sql_lex::insert_target_parts(statement, db::engine_reading(engine));
  if (!parts || parts->empty()) return std::nullopt;
  if (parts->size() == 1) return InsertTarget{.table = comparable_name(parts->front())};
  return InsertTarget{.schema = comparable_name((*parts)[0]), .table = comparable_name((*parts)[1])};
}

bool insert_target_matches(const InsertTarget& target, const db::TableRef& table,
                           std::string_view unqualified_schema) {
  // With "main" as the unqualified schema, `INSERT INTO t` matches the table main.t but `INSERT
  // INTO x.t` does not.
  const std::string_view schema = target.schema ? std::string_view(*target.schema) : unqualified_schema;
  return core::equals_ignoring_ascii_case(schema, table.schema) &&
         core::equals_ignoring_ascii_case(target.table, table.name);
}

}  // namespace quorvel::transfer
