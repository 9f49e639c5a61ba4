#pragma once
// The table designer's description of a table's columns, indexes and foreign
// keys, as the front end sends it for a new table and for both sides of an
// edit. The DDL generators only read these records; checking names and types
// is the database's job.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"

namespace quorvel::db::ddl {

// One column.
struct ColumnDefinition {
  std::string name{};                          // after the edit; quoted wherever it is written
  std::optional<std::string> original_name{};  // the name in the database before the edit; none for a new column
  std::string data_type{};                     // exactly as typed, never translated between dialects
  bool is_nullable = false;
  bool is_primary_key = false;
  bool is_auto_increment = false;              // AUTO_INCREMENT, IDENTITY or an identity clause per dialect
  std::optional<std::string> default_value{};  // a literal, a keyword or an expression
  // Read from a database's catalog only (the designer sends neither): an
  // identity that refuses explicit values (GENERATED ALWAYS), and SQL Server's
  // IDENTITY seed and increment as the catalog writes them.
  bool identity_always = false;
  std::string identity_seed = "1";
  std::string identity_increment = "1";
  bool operator==(const ColumnDefinition&) const = default;
};

constexpr auto record_description(const ColumnDefinition*) {
  using C = ColumnDefinition;
  return core::describe_record<C>(
      "ColumnDefinition", core::required("name", &C::name), core::field("originalName", &C::original_name),
      core::required("dataType", &C::data_type), core::required("isNullable", &C::is_nullable),
      core::required("isPrimaryKey", &C::is_primary_key), core::required("isAutoIncrement", &C::is_auto_increment),
      core::field("defaultValue", &C::default_value));
}

// One index: plain or unique, or the index behind a unique constraint.
struct IndexDefinition {
  std::string name{};
  std::optional<std::string> original_name{};
  std::vector<std::string> columns{};
  bool is_unique = false;
  bool is_constraint = false;  // dropped as a constraint on PostgreSQL, Oracle and SQL Server
  // Per column position, a MySQL prefix length; none or 0 for the whole column.
  std::vector<std::optional<std::uint32_t>> column_lengths{};
  bool operator==(const IndexDefinition&) const = default;
};

constexpr auto record_description(const IndexDefinition*) {
  using I = IndexDefinition;
  return core::describe_record<I>("IndexDefinition", core::required("name", &I::name),
                                  core::field("originalName", &I::original_name), core::field("columns", &I::columns),
                                  core::field("isUnique", &I::is_unique), core::field("isConstraint", &I::is_constraint),
                                  core::field("columnLengths", &I::column_lengths));
}

// One foreign key of the table.
struct ForeignKeyDefinition {
  std::string name{};  // a blank name adds the key without a CONSTRAINT clause
  std::optional<std::string> original_name{};
  std::vector<std::string> columns{};
  std::string referenced_schema{};  // empty: the table's own schema
  std::string referenced_table{};
  std::vector<std::string> referenced_columns{};
  std::optional<std::string> on_delete{};
  std::optional<std::string> on_update{};
  bool operator==(const ForeignKeyDefinition&) const = default;
};

constexpr auto record_description(const ForeignKeyDefinition*) {
  using F = ForeignKeyDefinition;
  return core::describe_record<F>(
      "ForeignKeyDefinition", core::required("name", &F::name), core::field("originalName", &F::original_name),
      core::field("columns", &F::columns), core::field("referencedSchema", &F::referenced_schema),
      core::field("referencedTable", &F::referenced_table), core::field("referencedColumns", &F::referenced_columns),
      core::field("onDelete", &F::on_delete), core::field("onUpdate", &F::on_update));
}

// The identity of a record across an edit: its original name when it has
// one, else its name.
template <typename Definition>
const std::string& object_key(const Definition& definition) {
  return definition.original_name ? *definition.original_name : definition.name;
}

// Whether the generators write an index: a non-blank name and a column.
bool is_complete_index(const IndexDefinition& index);

// Whether the generators add a foreign key: a column, a non-blank referenced
// table and a referenced column.
bool is_complete_foreign_key(const ForeignKeyDefinition& key);

// The names of the columns flagged as primary key, in column order; empty
// when the table has no primary key.
std::vector<std::string> primary_key_column_names(const std::vector<ColumnDefinition>& columns);

}  // namespace quorvel::db::ddl
