/*
 * Builds the SQL that creates a snapshot's tables by comparing an empty table list with them and
 * passing the resulting add operations through the shared statement ordering. Both entry points
 * narrow the tables with the same trimmed, optional schema name, and export_schema_sql checks that
 * tables remain before it asks for the statements and packs them into one result.
 */
#include "schema/publish/sql_export.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <stdexcept>

#include "core/ascii_text.hpp"
#include "core/unicode_text.hpp"
#include "schema/diff/semantic_diff.hpp"
#include "schema/publish/statement_order.hpp"

namespace quorvel::schema {
namespace {

// A blank name means no filter rather than a schema with an empty name: "  " gives nullopt, while
// " sales " gives "sales".
std::optional<std::string> trimmed_filter(const std::optional<std::string>& schema_name) {
  if (!schema_name) return std::nullopt;
  std::string trimmed(core::trim_unicode_white_space(*schema_name));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::vector<SchemaSnapshotTable> filtered_tables(const SchemaSnapshot& snapshot,
                                                 const std::optional<std::string>& filter) {
  if (!filter) return snapshot.tables;
  std::vector<SchemaSnapshotTable> tables;
  for (const SchemaSnapshotTable& table : snapshot.tables) {
    if (core::equals_ignoring_ascii_case(table.schema, *filter)) tables.push_back(table);
  }
  return tables;
}

}  // namespace

std::vector<std::string> build_export_statements(const SchemaSnapshot& snapshot,
                                                 const std::optional<std::string>& schema_filter) {
  // A filter that export_schema_sql has already trimmed passes through here unchanged, so both
  // take the same tables.
  const std::vector<SchemaSnapshotTable> tables = filtered_tables(snapshot, trimmed_filter(schema_filter));
  return ordered_statements(compute_semantic_diff({}, tables, db::build_engine_info(snapshot.db_type, "")));
}

ExportSchemaSqlResult export_schema_sql(const SchemaSnapshot& snapshot, const std::optional<std::string>& schema_name,
                                        const std::string& source) {
  const std::optional<std::string> filter = trimmed_filter(schema_name);
  // Counts tables, not statements: two tables with three indexes between them still give 2.
  const std::size_t count = filtered_tables(snapshot, filter).size();
  if (count == 0) {
    throw std::invalid_argument(filter ? fmt::format("No hay objetos en el schema '{}' para exportar.", *filter)
                                       : std::string("No hay objetos de esquema para exportar."));
  }
  std::vector<std::string> statements = build_export_statements(snapshot, filter);
  if (statements.empty()) throw std::invalid_argument("No se pudo generar SQL para el esquema.");
  // Designated initializers run in order, so the join reads the statements before the next member
  // moves them away. Swapping the two would join an emptied list.
  return ExportSchemaSqlResult{.sql = fmt::format("{}", fmt::join(statements, "\n\n")),
                               .statements = std::move(statements),
                               .object_count = static_cast<std::uint32_t>(count),
                               .database = snapshot.database,
                               .source = source};
}

}  // namespace quorvel::schema
