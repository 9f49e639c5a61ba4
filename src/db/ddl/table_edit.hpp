#pragma once
// The table designer's description of a table's columns, as the front end
// sends it for a new table and for both sides of an edit. The DDL generators
// only read these records; checking names and types is the database's job.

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

// The names of the columns flagged as primary key, in column order; empty
// when the table has no primary key.
std::vector<std::string> primary_key_column_names(const std::vector<ColumnDefinition>& columns);

}  // namespace quorvel::db::ddl
