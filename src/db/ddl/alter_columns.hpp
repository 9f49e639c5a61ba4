#pragma once
// The column and primary-key statements of an ALTER: the drops, renames,
// changes and additions that carry a table's loaded columns to the edited
// ones, then the key. Pure text; what SQLite cannot change in place comes
// back as one refusal line at the end.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/ddl/ddl_dialect.hpp"
#include "db/model/engine.hpp"
#include "db/ddl/table_edit.hpp"

namespace quorvel::db::ddl {

// Statements in this order: drops of loaded columns no edited column names
// (by `object_key`), per edited column its rename, changes (when it differs
// in more than key membership) or addition, then the primary-key add when
// the key's columns or their order changed, and on SQLite the refusal line.
// The old key is dropped before the column statements, since a column a key
// holds cannot lose NOT NULL; on MySQL, when a key column is AUTO_INCREMENT,
// just before the add instead, as that column may lose AUTO_INCREMENT only
// while keyed. Empty when nothing changed.
//
// `primary_key_name` is the key constraint's real name when the caller read
// it from the database; without it PostgreSQL drops "<table>_pkey" and SQL
// Server "PK_<table>", the names those engines give a key by default.
std::vector<std::string> build_alter_table_statements(DdlDialect dialect, std::string_view schema,
                                                      std::string_view table,
                                                      const std::vector<ColumnDefinition>& original_columns,
                                                      const std::vector<ColumnDefinition>& columns,
                                                      const std::optional<std::string>& primary_key_name = {});

// The same for columns read from a database of `engine` (schema snapshots):
// their defaults follow `catalog_default_source`, so a MariaDB default
// ('x', current_timestamp()) is written unchanged instead of being quoted
// again. The primary key is dropped by `primary_key_name` when the caller
// read it from the database the statements run on, else by its
// conventional name.
std::vector<std::string> build_alter_table_from_catalog(db::DbType engine, std::string_view schema,
                                                        std::string_view table,
                                                        const std::vector<ColumnDefinition>& original_columns,
                                                        const std::vector<ColumnDefinition>& columns,
                                                        const std::optional<std::string>& primary_key_name = {});

// Whether going from `original_columns` to `columns` drops a primary key by
// its name: on PostgreSQL and SQL Server, when the key's columns change.
bool drops_primary_key_by_name(DdlDialect dialect, const std::vector<ColumnDefinition>& original_columns,
                               const std::vector<ColumnDefinition>& columns);

// SQL Server's sp_rename path: the parts quoted as identifiers and joined by
// dots, so a dot or "]" inside a name cannot make it point elsewhere.
std::string sqlserver_object_path(std::initializer_list<std::string_view> parts);

}  // namespace quorvel::db::ddl
