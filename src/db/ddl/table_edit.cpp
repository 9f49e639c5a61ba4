#include "db/ddl/table_edit.hpp"

namespace quorvel::db::ddl {

std::vector<std::string> primary_key_column_names(const std::vector<ColumnDefinition>& columns) {
  std::vector<std::string> names;
  for (const ColumnDefinition& column : columns) {
    if (column.is_primary_key) names.push_back(column.name);
  }
  return names;
}

}  // namespace quorvel::db::ddl
