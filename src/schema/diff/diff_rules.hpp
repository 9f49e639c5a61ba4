#pragma once
// The pairing rules both schema comparisons share: the table key, which
// columns changed only their name, when two columns, foreign keys or view
// definitions count as equal, and the conversion of snapshot records into
// the DDL generators' definition records. Pure functions.

#include <cstddef>
#include <string>
#include <unordered_map>
#include <string_view>
#include <utility>
#include <vector>

#include "core/unicode_text.hpp"
#include "db/ddl/table_edit.hpp"
#include "db/model/catalog.hpp"
#include "schema/snapshot.hpp"

namespace quorvel::schema {

// Schema and name, each fully lower-cased, joined by ".".
std::string table_key(const SchemaSnapshotTable& table);

// "{schema}.{name}" as the snapshot spells them.
std::string qualified_table_name(const SchemaSnapshotTable& table);

enum class ObjectClass { kTable, kView, kRoutine };

// A view first, then a routine, else a base table, from the table type.
ObjectClass object_class_of(std::string_view table_type);

// One column that changed its name: the live (new) and the stored (old) name.
struct ColumnRename {
  std::string new_name{};
  std::string old_name{};
  bool operator==(const ColumnRename&) const = default;
};

// The columns of one table that changed only their name, in pairing order:
// first every removed column with the first unpaired added column of the
// same definition, then, when exactly one removed and one added column are
// left, those two whatever their definitions. At most one entry per column.
std::vector<ColumnRename> detect_column_renames(const std::vector<db::ColumnInfo>& stored,
                                                const std::vector<db::ColumnInfo>& live);

// Same type (trimmed, lower-cased), flags and normalised default.
bool column_definition_matches(const db::ColumnInfo& first, const db::ColumnInfo& second);

// Runs of white space made one blank, ASCII letters lower-cased; all else
// (comments, quoting) counts.
std::string normalize_definition_text(std::string_view definition);

// Foreign keys equal without (core) and with their referential actions.
bool foreign_key_core_equal(const db::ForeignKeyInfo& first, const db::ForeignKeyInfo& second);
bool foreign_keys_equal(const db::ForeignKeyInfo& first, const db::ForeignKeyInfo& second);

// Conversions into the generators' records, in list order. Stored columns
// carry their own name as `original_name`; live columns the stored name of
// their rename, else their own.
std::vector<db::ddl::ColumnDefinition> stored_column_definitions(const std::vector<db::ColumnInfo>& columns);
std::vector<db::ddl::ColumnDefinition> live_column_definitions(const std::vector<db::ColumnInfo>& columns,
                                                               const std::vector<ColumnRename>& renames);
std::vector<db::ddl::IndexDefinition> index_definitions_of(const std::vector<db::IndexInfo>& indexes);
std::vector<db::ddl::ForeignKeyDefinition> foreign_key_definitions_of(const std::vector<db::ForeignKeyInfo>& keys);
db::ddl::IndexDefinition index_definition_of(const db::IndexInfo& index);
db::ddl::ForeignKeyDefinition foreign_key_definition_of(const db::ForeignKeyInfo& key);

// Items keyed by their lower-cased name in order of first appearance; a
// later item of the same key replaces the earlier one.
template <typename Item>
std::vector<std::pair<std::string, const Item*>> keyed_by_lower_name(const std::vector<Item>& items) {
  std::vector<std::pair<std::string, const Item*>> keyed;
  std::unordered_map<std::string, std::size_t> position;
  for (const Item& item : items) {
    std::string key = core::unicode_lower(item.name);
    const auto [found, inserted] = position.emplace(key, keyed.size());
    if (inserted) {
      keyed.emplace_back(std::move(key), &item);
    } else {
      keyed[found->second].second = &item;
    }
  }
  return keyed;
}

// The item of `keyed` under `key`, or null.
template <typename Item>
const Item* find_keyed(const std::vector<std::pair<std::string, const Item*>>& keyed, std::string_view key) {
  for (const auto& [name, item] : keyed) {
    if (name == key) return item;
  }
  return nullptr;
}

}  // namespace quorvel::schema
