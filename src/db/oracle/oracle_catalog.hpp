#pragma once
// The Oracle catalog readers: schemas, tables with views and routines,
// columns, table structure and object DDL through DBMS_METADATA. Names are
// written into the dictionary queries as quoted literals.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel.hpp"
#include "db/oracle/oracle_executor.hpp"
#include "db/model/catalog.hpp"

namespace quorvel::db::oracle {

// `name` between single quotes with each single quote doubled.
std::string oracle_literal(std::string_view name);

// What the column listing leaves out of a table's columns, by column name:
// the default text (DATA_DEFAULT) and whether an identity is GENERATED ALWAYS.
struct OracleColumnExtras {
  std::optional<std::string> default_value{};
  bool identity_always = false;
};
std::map<std::string, OracleColumnExtras> oracle_column_extras(const OracleHandle& handle, std::string_view owner,
                                                               std::string_view table,
                                                               const core::CancelToken& cancel);

// All readers throw the AppError of oracle_query_rows unchanged.
std::vector<std::string> oracle_list_schemas(const OracleHandle& handle, const core::CancelToken& cancel);
// Tables and views by name, then procedures, functions and packages; a
// failing routine query leaves the routines out.
std::vector<TableInfo> oracle_list_tables(const OracleHandle& handle, std::string_view owner,
                                          const core::CancelToken& cancel);
std::vector<ColumnInfo> oracle_list_columns(const OracleHandle& handle, std::string_view owner,
                                            std::string_view table, const core::CancelToken& cancel);
// A failing comment query gives no comment.
TableStructure oracle_table_details(const OracleHandle& handle, std::string_view owner, std::string_view table,
                                    const core::CancelToken& cancel);
// The DDL kind DBMS_METADATA is asked for: PROCEDURE, FUNCTION (also for
// ROUTINE), PACKAGE, VIEW, else TABLE.
std::string oracle_ddl_kind(std::string_view object_type);
// The first 32767 characters of the object's DDL. Throws Query "Could not
// read CREATE {KIND} statement" when the server gives no text.
std::string oracle_object_ddl(const OracleHandle& handle, std::string_view schema, std::string_view name,
                              std::string_view object_type, const core::CancelToken& cancel);

}  // namespace quorvel::db::oracle
