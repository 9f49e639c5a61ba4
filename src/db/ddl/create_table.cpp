#include "db/ddl/create_table.hpp"

#include "db/sql/row_change_sql.hpp"

namespace quorvel::db::ddl {
namespace {

// SQLite's inline key: the one primary-key column, when it is auto-increment.
std::optional<std::string> sqlite_inline_key(const std::vector<ColumnDefinition>& columns) {
  const ColumnDefinition* key = nullptr;
  for (const ColumnDefinition& column : columns) {
    if (!column.is_primary_key) continue;
    if (key != nullptr) return std::nullopt;
    key = &column;
  }
  if (key == nullptr || !key->is_auto_increment) return std::nullopt;
  return key->name;
}

std::string create_table_text(DdlDialect dialect, std::string_view schema, std::string_view table,
                              const std::vector<ColumnDefinition>& columns, bool if_not_exists, DefaultSource source) {
  const std::optional<std::string> inline_key =
      dialect == DdlDialect::kSqlite ? sqlite_inline_key(columns) : std::nullopt;
  std::vector<std::string> elements;
  elements.reserve(columns.size() + 1);
  for (const ColumnDefinition& column : columns) {
    elements.push_back(build_column_definition(dialect, column, inline_key && column.name == *inline_key, source));
  }
  const std::vector<std::string> key = primary_key_column_names(columns);
  if (!inline_key && !key.empty()) {
    std::string line = "PRIMARY KEY (";
    for (std::size_t i = 0; i < key.size(); ++i) {
      if (i > 0) line.append(", ");
      line.append(db::quote_identifier(key[i], dialect));
    }
    elements.push_back(line + ")");
  }
  const bool writes_if_not_exists =
      if_not_exists && dialect != DdlDialect::kOracle && dialect != DdlDialect::kSqlServer;
  std::string out = "CREATE TABLE ";
  if (writes_if_not_exists) out.append("IF NOT EXISTS ");
  out.append(qualify_table_name(dialect, schema, table));
  out.append(" (\n  ");
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) out.append(",\n  ");
    out.append(elements[i]);
  }
  out.append("\n);");
  return out;
}

}  // namespace

std::string build_create_table_statement(DdlDialect dialect, std::string_view schema, std::string_view table,
                                         const std::vector<ColumnDefinition>& columns, bool if_not_exists) {
  return create_table_text(dialect, schema, table, columns, if_not_exists, DefaultSource::kDesigner);
}

std::string build_create_table_from_snapshot(DdlDialect dialect, std::string_view schema, std::string_view table,
                                             const std::vector<db::ColumnInfo>& columns) {
  std::vector<ColumnDefinition> definitions;
  definitions.reserve(columns.size());
  for (const db::ColumnInfo& column : columns) {
    definitions.push_back(ColumnDefinition{.name = column.name,
                                           .data_type = column.data_type,
                                           .is_nullable = column.is_nullable,
                                           .is_primary_key = column.is_primary_key,
                                           .is_auto_increment = column.is_auto_increment,
                                           .default_value = column.default_value});
  }
  return create_table_text(dialect, schema, table, definitions, false, DefaultSource::kCatalog);
}

std::string build_create_table_postgres(std::string_view schema, std::string_view table,
                                        const std::vector<db::ColumnInfo>& columns) {
  return build_create_table_from_snapshot(DdlDialect::kPostgres, schema, table, columns);
}

std::string build_create_table_oracle(std::string_view schema, std::string_view table,
                                      const std::vector<db::ColumnInfo>& columns) {
  return build_create_table_from_snapshot(DdlDialect::kOracle, schema, table, columns);
}

std::string build_create_table_sqlserver(std::string_view schema, std::string_view table,
                                         const std::vector<db::ColumnInfo>& columns) {
  return build_create_table_from_snapshot(DdlDialect::kSqlServer, schema, table, columns);
}

}  // namespace quorvel::db::ddl
