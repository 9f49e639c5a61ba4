#pragma once
// The CREATE TABLE text of a new table from the designer's columns, and of a
// table read back from a database (provider table DDL, schema snapshots). The
// text carries the columns and the primary key only: indexes, foreign keys,
// comments and table options are separate statements or not written.

#include <string>
#include <string_view>
#include <vector>

#include "db/model/catalog.hpp"
#include "db/model/engine.hpp"
#include "db/ddl/ddl_dialect.hpp"
#include "db/ddl/table_edit.hpp"

namespace quorvel::db::ddl {

// "CREATE TABLE [IF NOT EXISTS ]<qualified name> (" then one column per line
// indented by two blanks, a last "PRIMARY KEY (...)" line when columns are
// flagged (in column order), lines joined by ",\n  ", and ");". On SQLite a
// single primary-key column that is auto-increment becomes the inline
// INTEGER PRIMARY KEY AUTOINCREMENT column (INTEGER PRIMARY KEY for columns
// read from a catalog) and no PRIMARY KEY line is written.
// Oracle and SQL Server ignore `if_not_exists`. Never fails; no columns give
// an empty body, which the database refuses.
std::string build_create_table_statement(DdlDialect dialect, std::string_view schema, std::string_view table,
                                         const std::vector<ColumnDefinition>& columns, bool if_not_exists);

// The index and foreign-key statements that follow CREATE TABLE: every
// complete index not named like a foreign key (names compared ignoring ASCII
// case), in order, then every complete foreign key, in order. Unique indexes
// are created as indexes, never as table constraints.
std::vector<std::string> build_create_table_constraints(DdlDialect dialect, std::string_view schema,
                                                        std::string_view table,
                                                        const std::vector<ForeignKeyDefinition>& foreign_keys,
                                                        const std::vector<IndexDefinition>& indexes);

// The designer's record of a column read from the database.
ColumnDefinition column_definition_of(const db::ColumnInfo& column);

// The CREATE TABLE text (no IF NOT EXISTS) of a table whose columns were read
// from a database of `engine`: each column carried over with its name, type,
// nullability, key and auto-increment flags and default. The defaults are the
// catalog's own SQL expressions and are written unchanged, except MySQL's,
// which its catalog reports without quotes and so follow the designer's rule
// (MariaDB's are expressions).
std::string build_create_table_from_snapshot(db::DbType engine, std::string_view schema, std::string_view table,
                                             const std::vector<db::ColumnInfo>& columns);

// The same from columns already turned into records, which may carry what
// ColumnInfo has no field for (an ALWAYS identity, a seed and increment).
std::string build_create_table_from_catalog(db::DbType engine, std::string_view schema, std::string_view table,
                                            const std::vector<ColumnDefinition>& columns);

// The table DDL a provider answers for a table read from its catalog: the
// CREATE TABLE of `columns`, then on their own lines the statements of
// `build_create_table_constraints` for the structure's indexes (the one
// behind the primary key left out, unique constraints the index reader
// skipped added as unique indexes) and foreign keys.
std::string build_table_definition(db::DbType engine, std::string_view schema, std::string_view table,
                                   const std::vector<ColumnDefinition>& columns, const db::TableStructure& structure);

// build_create_table_from_snapshot for one dialect each.
std::string build_create_table_postgres(std::string_view schema, std::string_view table,
                                        const std::vector<db::ColumnInfo>& columns);
std::string build_create_table_oracle(std::string_view schema, std::string_view table,
                                      const std::vector<db::ColumnInfo>& columns);
std::string build_create_table_sqlserver(std::string_view schema, std::string_view table,
                                         const std::vector<db::ColumnInfo>& columns);

}  // namespace quorvel::db::ddl
