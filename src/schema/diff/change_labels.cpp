/*
 * Formats columns, foreign keys and indexes as short labels for the schema diff. Names, types and
 * defaults are shown as they were given; only the comparison of two columns works on normalised
 * copies.
 */
#include "schema/diff/change_labels.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

#include "core/ascii_text.hpp"
#include "core/unicode_text.hpp"
#include "db/ddl/ddl_compare.hpp"

namespace quorvel::schema {
namespace {

std::string columns_or_question_mark(const std::vector<std::string>& columns) {
  return columns.empty() ? std::string("?") : fmt::format("{}", fmt::join(columns, ", "));
}

// For comparison only: " VARCHAR(20)" and "varchar(20)" become the same text, so neither case nor
// outer blanks count as a type change.
std::string comparable_type(const std::string& type) {
  return core::unicode_lower(core::trim_unicode_white_space(type));
}

}  // namespace

std::string describe_column(const db::ColumnInfo& column) {
  std::string summary = column.data_type;
  if (!column.is_nullable) summary.append(" NOT NULL");
  if (column.is_primary_key) summary.append(" PK");
  // A default of nothing but white space counts as no default; any other is appended untrimmed.
  if (column.default_value && !core::trim_unicode_white_space(*column.default_value).empty()) {
    summary.append(" DEFAULT ").append(*column.default_value);
  }
  return summary;
}

std::string describe_column_change(const db::ColumnInfo& stored, const db::ColumnInfo& live) {
  std::vector<std::string> changes;
  if (comparable_type(stored.data_type) != comparable_type(live.data_type)) {
    changes.push_back(fmt::format("type {} → {}", stored.data_type, live.data_type));
  }
  // The word names the live state: a stored nullable column that is now required gives "NOT NULL".
  if (stored.is_nullable != live.is_nullable) changes.emplace_back(live.is_nullable ? "nullable" : "NOT NULL");
  if (stored.is_primary_key != live.is_primary_key) changes.emplace_back(live.is_primary_key ? "primary key" : "not PK");
  if (db::ddl::normalize_default_value(stored.default_value) != db::ddl::normalize_default_value(live.default_value)) {
    changes.emplace_back("default changed");
  }
  // The semantic diff builds its rename labels by cutting this exact prefix off and looking for
  // the parenthesis of the list, so both forms must change together with that code.
  if (changes.empty()) return fmt::format("~ Column {}", live.name);
  return fmt::format("~ Column {} ({})", live.name, fmt::join(changes, ", "));
}

std::string describe_foreign_key(const db::ForeignKeyInfo& key) {
  const std::string target =
      key.referenced_schema.empty() ? key.referenced_table : key.referenced_schema + "." + key.referenced_table;
  // With both lists known this reads, for example, "user_id → public.users(id)".
  const std::string arrow = fmt::format("{} → {}({})", columns_or_question_mark(key.columns), target,
                                        columns_or_question_mark(key.referenced_columns));
  return key.name.empty() ? arrow : fmt::format("{} ({})", key.name, arrow);
}

std::string describe_index(const db::IndexInfo& index) {
  std::string text = index.name;
  if (index.is_unique) text.append(" UNIQUE");
  if (!index.columns.empty()) text.append(fmt::format(" ({})", fmt::join(index.columns, ", ")));
  return text;
}

}  // namespace quorvel::schema
