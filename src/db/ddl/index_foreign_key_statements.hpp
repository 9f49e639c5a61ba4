#pragma once
// The statements that add and drop foreign keys and create and drop indexes,
// and the comparison of a table's loaded and edited index and foreign-key
// lists into the statements between them. Pure text: SQLite, which cannot add
// or drop a foreign key of an existing table, gets refusal lines.

#include <string>
#include <string_view>
#include <vector>

#include "db/ddl/ddl_dialect.hpp"
#include "db/ddl/table_edit.hpp"

namespace quorvel::db::ddl {

// "ALTER TABLE t ADD [CONSTRAINT name ]FOREIGN KEY (cols) REFERENCES rt
// (rcols)[ ON DELETE ..][ ON UPDATE ..];" with the referenced table in its
// own schema, or the table's when that is empty. SQLite: the refusal line.
std::string build_add_foreign_key_statements(DdlDialect dialect, std::string_view schema, std::string_view table,
                                             const ForeignKeyDefinition& key);

// MySQL "ALTER TABLE t DROP FOREIGN KEY k;", the others "ALTER TABLE t DROP
// CONSTRAINT k;", SQLite the refusal line.
std::string build_drop_foreign_key_statements(DdlDialect dialect, std::string_view schema, std::string_view table,
                                              std::string_view key_name);

// "CREATE [UNIQUE ]INDEX i ON t (cols);"; SQLite names the table alone, MySQL
// writes prefix lengths.
std::string build_create_index_statement(DdlDialect dialect, std::string_view schema, std::string_view table,
                                         const IndexDefinition& index);

// The drop of an existing index by its name: a constraint's through ALTER
// TABLE on PostgreSQL, Oracle and SQL Server.
std::string build_drop_index_statement(DdlDialect dialect, std::string_view schema, std::string_view table,
                                       const IndexDefinition& index);

// The drops of removed or changed foreign keys, the drops of removed or
// changed indexes (those named like a foreign key are left to the key), the
// additions of new or changed foreign keys, and the creations of new or
// changed indexes, in that order. Items pair by `object_key`.
std::vector<std::string> build_index_and_foreign_key_changes(
    DdlDialect dialect, std::string_view schema, std::string_view table,
    const std::vector<ForeignKeyDefinition>& original_foreign_keys,
    const std::vector<ForeignKeyDefinition>& foreign_keys, const std::vector<IndexDefinition>& original_indexes,
    const std::vector<IndexDefinition>& indexes);

}  // namespace quorvel::db::ddl
