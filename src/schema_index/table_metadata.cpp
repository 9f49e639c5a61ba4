#include "schema_index/table_metadata.hpp"

#include <algorithm>

#include "core/sha256.hpp"
#include "core/unicode_text.hpp"
#include "schema_index/index_records.hpp"

namespace quorvel::schema_index {
namespace {

std::string joined(std::vector<std::string> items, bool sort) {
  if (sort) std::sort(items.begin(), items.end());
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += items[i];
  }
  return out;
}

std::string joined_in_order(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += items[i];
  }
  return out;
}

}  // namespace

std::string normalize_column_type(std::string_view data_type) {
  std::string lowered = core::unicode_lower(core::trim_unicode_white_space(data_type));
  const std::size_t paren = lowered.find('(');
  const std::string cut(core::trim_unicode_white_space(std::string_view(lowered).substr(0, paren)));
  static const std::pair<std::string_view, std::string_view> kSynonyms[] = {
      {"int2", "integer"}, {"int4", "integer"}, {"int8", "integer"}, {"serial", "integer"},
      {"smallserial", "integer"}, {"bigserial", "integer"}, {"char", "char"}, {"character", "char"},
      {"varchar", "varchar"}, {"character varying", "varchar"}, {"real", "real"}, {"float4", "real"},
      {"float8", "double"}, {"double precision", "double"}, {"bool", "boolean"},
      {"timestamptz", "timestamp with time zone"}};
  for (const auto& [from, to] : kSynonyms) {
    if (cut == from) return std::string(to);
  }
  return cut;
}

std::string table_canonical_text(std::string_view name, std::string_view table_type,
                                 const std::vector<db::ColumnInfo>& columns,
                                 const std::vector<db::ForeignKeyInfo>& foreign_keys) {
  std::string text;
  text.append(name).append("|").append(table_type);
  std::vector<const db::ColumnInfo*> sorted_columns;
  for (const auto& column : columns) sorted_columns.push_back(&column);
  std::stable_sort(sorted_columns.begin(), sorted_columns.end(),
                   [](const auto* a, const auto* b) { return a->name < b->name; });
  for (const auto* column : sorted_columns) {
    text.append(column->name).append(":").append(normalize_column_type(column->data_type));
    if (column->is_primary_key) text.append(":pk");
    text.push_back(';');
  }
  std::vector<std::pair<std::pair<std::string, std::string>, const db::ForeignKeyInfo*>> sorted_keys;
  for (const auto& key : foreign_keys) {
    sorted_keys.push_back({{joined_in_order(key.columns), key.referenced_table}, &key});
  }
  std::stable_sort(sorted_keys.begin(), sorted_keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [sort_key, key] : sorted_keys) {
    text.append(joined(key->columns, true))
        .append("->")
        .append(key->referenced_table)
        .append(".")
        .append(joined(key->referenced_columns, true))
        .push_back(';');
  }
  return text;
}

std::string table_content_hash(std::string_view name, std::string_view table_type,
                               const std::vector<db::ColumnInfo>& columns,
                               const std::vector<db::ForeignKeyInfo>& foreign_keys) {
  return core::sha256_hex(table_canonical_text(name, table_type, columns, foreign_keys));
}

bool same_table_structure(const TableIndexEntry& a, const TableIndexEntry& b) {
  return table_canonical_text("", a.table_type, a.columns, a.foreign_keys) ==
         table_canonical_text("", b.table_type, b.columns, b.foreign_keys);
}

}  // namespace quorvel::schema_index
