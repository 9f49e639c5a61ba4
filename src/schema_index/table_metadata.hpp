#pragma once
// A table as the front end describes it to the index commands, and the
// content hash: the SHA-256 of the parts of a table's structure that the
// index depends on (name, type text, columns with normalised types and key
// marks, foreign keys). Pure functions.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.hpp"
#include "db/model/catalog.hpp"

namespace quorvel::schema_index {

struct TableIndexEntry;

struct TableMetadata {
  std::string schema{};
  std::string name{};
  std::string table_type{};
  std::vector<db::ColumnInfo> columns{};
  std::vector<db::ForeignKeyInfo> foreign_keys{};
  std::vector<db::IndexInfo> indexes{};
  std::optional<std::string> definition{};
  bool operator==(const TableMetadata&) const = default;
};

constexpr auto record_description(const TableMetadata*) {
  using T = TableMetadata;
  return core::describe_record<T>(
      "TableMetadata", core::required("schema", &T::schema), core::required("name", &T::name),
      core::required("tableType", &T::table_type), core::required("columns", &T::columns),
      core::field("foreignKeys", &T::foreign_keys), core::field("indexes", &T::indexes),
      core::omit_if_none("definition", &T::definition));
}

// Trimmed, lower-cased, cut before "(", trimmed, then synonyms mapped
// ("int4" -> "integer", "float8" -> "double", ...).
std::string normalize_column_type(std::string_view data_type);

// The text that is hashed: "{name}|{tableType}", then the columns in byte
// order of name ("{name}:{type}[:pk];"), then the foreign keys.
std::string table_canonical_text(std::string_view name, std::string_view table_type,
                                 const std::vector<db::ColumnInfo>& columns,
                                 const std::vector<db::ForeignKeyInfo>& foreign_keys);

// Lower-case hexadecimal SHA-256 of the canonical text.
std::string table_content_hash(std::string_view name, std::string_view table_type,
                               const std::vector<db::ColumnInfo>& columns,
                               const std::vector<db::ForeignKeyInfo>& foreign_keys);

// Same type text, columns and foreign keys, whatever the names.
bool same_table_structure(const TableIndexEntry& a, const TableIndexEntry& b);

}  // namespace quorvel::schema_index
