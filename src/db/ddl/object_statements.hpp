#pragma once
// The statements that act on a whole schema object by its kind: drop it,
// rename it, apply an edited definition in its place, and create a schema.
// The kind is a listing's table type ("BASE TABLE", "VIEW", "PROCEDURE",
// ...): views first, then routines, else a table. Pure text.

#include <string>
#include <string_view>
#include <vector>

#include "db/ddl/ddl_dialect.hpp"

namespace quorvel::db::ddl {

// A generated statement, or the sentence of a dialect that cannot do the
// request at all, which fails the command instead of being run.
struct StatementOrRefusal {
  std::string text{};
  bool refused = false;
  bool operator==(const StatementOrRefusal&) const = default;
};

// "DROP TABLE t;"
std::string build_drop_table_statement(DdlDialect dialect, std::string_view schema, std::string_view table);

// "DROP VIEW v;", "DROP PROCEDURE|FUNCTION r;" (SQLite: the refusal line that
// it has no routines) or the table drop. No IF EXISTS, no CASCADE.
std::string build_drop_object_statements(DdlDialect dialect, std::string_view schema, std::string_view name,
                                         std::string_view table_type);

// The rename of a table; the new name stays in the table's schema.
std::string build_rename_table_statement(DdlDialect dialect, std::string_view schema, std::string_view old_name,
                                         std::string_view new_name);

// The rename of a view; SQLite gives a refusal line.
std::string build_rename_view_statement(DdlDialect dialect, std::string_view schema, std::string_view old_name,
                                        std::string_view new_name);

// The rename of a routine (`keyword` PROCEDURE or FUNCTION); MySQL, Oracle
// and SQLite cannot and refuse.
StatementOrRefusal build_rename_routine_statement(DdlDialect dialect, std::string_view schema,
                                                  std::string_view old_name, std::string_view new_name,
                                                  std::string_view keyword);

// The rename chosen by `table_type`.
StatementOrRefusal build_rename_object_statement(DdlDialect dialect, std::string_view schema,
                                                 std::string_view old_name, std::string_view new_name,
                                                 std::string_view table_type);

// "CREATE SCHEMA s;" (MySQL: CREATE DATABASE); Oracle and SQLite refuse.
// `name` is already checked.
StatementOrRefusal build_create_schema_statement(DdlDialect dialect, std::string_view name);

// The definition trimmed, its trailing semicolons removed and one put back;
// with `replace`, first a drop with IF EXISTS for a routine, and for a view
// whose definition says no OR REPLACE. Empty when the definition is.
std::vector<std::string> build_apply_definition_statements(DdlDialect dialect, std::string_view schema,
                                                           std::string_view name, std::string_view table_type,
                                                           std::string_view definition, bool replace);

}  // namespace quorvel::db::ddl
