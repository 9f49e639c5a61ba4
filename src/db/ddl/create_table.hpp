#pragma once
// The CREATE TABLE text of a new table from the designer's columns, and of a
// table read back from a database (provider table DDL, schema snapshots). The
// text carries the columns and the primary key only: indexes, foreign keys,
// comments and table options are separate statements or not written.

#include <string>
#include <string_view>
#include <vector>

#include "db/model/catalog.hpp"
#include "db/ddl/ddl_dialect.hpp"
#include "db/ddl/table_edit.hpp"

namespace quorvel::db::ddl {

// "CREATE TABLE [IF NOT EXISTS ]<qualified name> (" then one column per line
// indented by two blanks, a last "PRIMARY KEY (...)" line when columns are
// flagged (in column order), lines joined by ",\n  ", and ");". On SQLite a
// single primary-key column that is auto-increment becomes the inline
// INTEGER PRIMARY KEY AUTOINCREMENT column and no PRIMARY KEY line is written.
// Oracle and SQL Server ignore `if_not_exists`. Never fails; no columns give
// an empty body, which the database refuses.
std::string build_create_table_statement(DdlDialect dialect, std::string_view schema, std::string_view table,
                                         const std::vector<ColumnDefinition>& columns, bool if_not_exists);

// The CREATE TABLE text (no IF NOT EXISTS) of a table whose columns were read
// from the database: each column carried over with its name, type,
// nullability, key and auto-increment flags and default. The defaults are the
// catalog's own SQL expressions and are written unchanged (DefaultSource).
std::string build_create_table_from_snapshot(DdlDialect dialect, std::string_view schema, std::string_view table,
                                             const std::vector<db::ColumnInfo>& columns);

// build_create_table_from_snapshot for one dialect each.
std::string build_create_table_postgres(std::string_view schema, std::string_view table,
                                        const std::vector<db::ColumnInfo>& columns);
std::string build_create_table_oracle(std::string_view schema, std::string_view table,
                                      const std::vector<db::ColumnInfo>& columns);
std::string build_create_table_sqlserver(std::string_view schema, std::string_view table,
                                         const std::vector<db::ColumnInfo>& columns);

}  // namespace quorvel::db::ddl
