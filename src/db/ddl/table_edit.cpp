/*
 * Tests whether index and foreign key records are complete enough to be written as SQL, and
 * collects the primary key columns.
 */
#include "db/ddl/table_edit.hpp"

#include "db/ddl/ddl_dialect.hpp"

namespace quorvel::db::ddl {

bool is_complete_index(const IndexDefinition& index) {
  return !trim_sql_blanks(index.name).empty() && !index.columns.empty();
}

// The key's own name is not tested, because a key may be added unnamed.
bool is_complete_foreign_key(const ForeignKeyDefinition& key) {
  return !key.columns.empty() && !trim_sql_blanks(key.referenced_table).empty() && !key.referenced_columns.empty();
}

std::vector<std::string> primary_key_column_names(const std::vector<ColumnDefinition>& columns) {
  std::vector<std::string> names;
  for (const ColumnDefinition& column : columns) {
    if (column.is_primary_key) names.push_back(column.name);
  }
  return names;
}

}  // namespace quorvel::db::ddl
