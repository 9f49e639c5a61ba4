/*
 * Holds plain value records for catalog contents, each paired with a function that maps its
 * members to camelCase field names. TableStructure gathers the column, key, foreign key and index
 * records of one table. The records check nothing themselves, and their comparisons go member by
 * member, so the order of a list counts.
 */
#pragma once
// The catalog records every engine's readers fill: schemas, tables,
// columns, keys, foreign keys, indexes and a table's whole structure.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"

namespace quorvel::db {
struct SchemaInfo {
  std::string name{};
  bool operator==(const SchemaInfo&) const = default;
};

// The pointer parameter is unnamed and only selects the overload by type. The description does not
// follow the struct by itself: a new member has to be added to both.
constexpr auto record_description(const SchemaInfo*) {
  return core::describe_record<SchemaInfo>("SchemaInfo", core::field("name", &SchemaInfo::name));
}

// One listing entry, which can be a view or a routine as well as a table; `table_type` tells them
// apart.
struct TableInfo {
  std::string name{};
  std::string schema{};
  std::string table_type{};  // the engine's own wording: "BASE TABLE", "VIEW", "PROCEDURE", ...
  bool operator==(const TableInfo&) const = default;
};

constexpr auto record_description(const TableInfo*) {
  return core::describe_record<TableInfo>("TableInfo", core::field("name", &TableInfo::name),
                                          core::field("schema", &TableInfo::schema),
                                          core::field("tableType", &TableInfo::table_type));
}

// Primary key membership is given here per column and again in KeyInfo, where the key also has a
// name. Nothing in these records keeps the two in step, so code that fills them must set both.
struct ColumnInfo {
  std::string name{};
  std::string data_type{};
  bool is_nullable = false;
  bool is_primary_key = false;
  bool is_auto_increment = false;
  // None and an empty string are different values, and the comparison keeps them apart.
  std::optional<std::string> default_value{};
  bool operator==(const ColumnInfo&) const = default;
};

constexpr auto record_description(const ColumnInfo*) {
  return core::describe_record<ColumnInfo>(
      "ColumnInfo", core::field("name", &ColumnInfo::name), core::field("dataType", &ColumnInfo::data_type),
      core::field("isNullable", &ColumnInfo::is_nullable), core::field("isPrimaryKey", &ColumnInfo::is_primary_key),
      core::field("isAutoIncrement", &ColumnInfo::is_auto_increment),
      core::field("defaultValue", &ColumnInfo::default_value));
}

// One primary or unique key. A key over several columns is one record with several names, not one
// record per column.
struct KeyInfo {
  std::string name{};
  std::string key_type{};  // "PRIMARY KEY"/"UNIQUE", or "P"/"U" on Oracle
  std::vector<std::string> columns{};
  bool operator==(const KeyInfo&) const = default;
};

constexpr auto record_description(const KeyInfo*) {
  return core::describe_record<KeyInfo>("KeyInfo", core::field("name", &KeyInfo::name),
                                        core::field("keyType", &KeyInfo::key_type),
                                        core::field("columns", &KeyInfo::columns));
}

// `columns` and `referenced_columns` pair up by position: {a, b} with {x, y} means that a refers
// to x and b to y. Both lists must therefore be filled together and in the same order.
struct ForeignKeyInfo {
  std::string name{};
  std::vector<std::string> columns{};
  std::string referenced_schema{};
  std::string referenced_table{};
  std::vector<std::string> referenced_columns{};
  // The delete and update rules are optional text, so a missing rule can be told from one that is
  // spelled out.
  std::optional<std::string> on_delete{};
  std::optional<std::string> on_update{};
  bool operator==(const ForeignKeyInfo&) const = default;
};

constexpr auto record_description(const ForeignKeyInfo*) {
  using F = ForeignKeyInfo;
  // These field names are the ones ForeignKeyDefinition uses, apart from its originalName, so a
  // key that was read and a key being edited have the same shape outside.
  return core::describe_record<F>(
      "ForeignKeyInfo", core::field("name", &F::name), core::field("columns", &F::columns),
      core::field("referencedSchema", &F::referenced_schema), core::field("referencedTable", &F::referenced_table),
      core::field("referencedColumns", &F::referenced_columns), core::field("onDelete", &F::on_delete),
      core::field("onUpdate", &F::on_update));
}

struct IndexInfo {
  std::string name{};
  std::vector<std::string> columns{};
  bool is_unique = false;
  bool is_constraint = false;
  // Matches `columns` by position: {a, b} with {none, 10} indexes all of a and the first 10
  // characters of b. Removing or moving a column means doing the same here.
  std::vector<std::optional<std::uint32_t>> column_lengths{};
  bool operator==(const IndexInfo&) const = default;
};

constexpr auto record_description(const IndexInfo*) {
  return core::describe_record<IndexInfo>(
      "IndexInfo", core::field("name", &IndexInfo::name), core::field("columns", &IndexInfo::columns),
      core::field("isUnique", &IndexInfo::is_unique), core::field("isConstraint", &IndexInfo::is_constraint),
      core::field("columnLengths", &IndexInfo::column_lengths));
}

// A default-constructed value is valid and simply empty. structures_in_request_order uses one for
// a table that has no entry in its map.
struct TableStructure {
  std::vector<ColumnInfo> columns{};
  std::vector<KeyInfo> keys{};
  std::vector<ForeignKeyInfo> foreign_keys{};
  std::vector<IndexInfo> indexes{};
  // None and "" differ in the comparison here, although build_comment_change_statement treats them
  // as the same comment.
  std::optional<std::string> comment{};
  bool operator==(const TableStructure&) const = default;
};

constexpr auto record_description(const TableStructure*) {
  // The nested lists are described by the overloads for their own element types, which is why
  // those stand above.
  return core::describe_record<TableStructure>(
      "TableStructure", core::field("columns", &TableStructure::columns), core::field("keys", &TableStructure::keys),
      core::field("foreignKeys", &TableStructure::foreign_keys), core::field("indexes", &TableStructure::indexes),
      core::field("comment", &TableStructure::comment));
}

}  // namespace quorvel::db
