#pragma once
// A schema as an SQL script that creates it from nothing: the add operations
// of the semantic diff from an empty schema, each statement once, tables
// first, then their indexes and keys, then views and routines.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "schema/snapshot.hpp"

namespace quorvel::schema {

struct ExportSchemaSqlRequest {
  std::string connection_id{};
  std::optional<std::string> project_path{};
  std::optional<std::string> schema_name{};
  std::optional<std::string> source{};
};

constexpr auto record_description(const ExportSchemaSqlRequest*) {
  using R = ExportSchemaSqlRequest;
  return core::describe_record<R>("ExportSchemaSqlRequest", core::required("connectionId", &R::connection_id),
                                  core::field("projectPath", &R::project_path),
                                  core::field("schemaName", &R::schema_name), core::field("source", &R::source));
}

struct ExportSchemaSqlResult {
  std::string sql{};
  std::vector<std::string> statements{};
  std::uint32_t object_count = 0;
  std::string database{};
  std::string source{};
  bool operator==(const ExportSchemaSqlResult&) const = default;
};

constexpr auto record_description(const ExportSchemaSqlResult*) {
  using R = ExportSchemaSqlResult;
  return core::describe_record<R>("ExportSchemaSqlResult", core::field("sql", &R::sql),
                                  core::field("statements", &R::statements),
                                  core::field("objectCount", &R::object_count), core::field("database", &R::database),
                                  core::field("source", &R::source));
}

// The tables of `snapshot` (of `schema_filter` only, compared ignoring ASCII
// case, when given) created in diff order, in the snapshot's own dialect.
std::vector<std::string> build_export_statements(const SchemaSnapshot& snapshot,
                                                 const std::optional<std::string>& schema_filter);

// The result for `snapshot` from `source` ("live" or "published"). Throws
// std::invalid_argument with the user's message (Spanish) when the filter
// selects nothing, the snapshot is empty or no statement comes out.
ExportSchemaSqlResult export_schema_sql(const SchemaSnapshot& snapshot, const std::optional<std::string>& schema_name,
                                        const std::string& source);

}  // namespace quorvel::schema
