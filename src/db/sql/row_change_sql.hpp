#pragma once
// Row-change statements of the five dialects: single-row INSERT, UPDATE and
// DELETE, and the statement list of a change set. Each statement comes in two
// forms built side by side: the text with placeholders and its bound values,
// which is what runs, and the same statement with the values written as SQL
// literals, which is what a preview shows. Pure functions: no I/O, no failure.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/record.hpp"
#include "db/sql/page_clause.hpp"
#include "db/values/bound_value.hpp"
#include "db/model/table_ref.hpp"
#include "db/model/catalog.hpp"

namespace quorvel::db {

// A JSON object's members in the order received (a repeated key keeps its
// last value). JSON reading: see row_change_json.hpp.
struct JsonMembers {
  std::vector<std::pair<std::string, core::RawJson>> entries{};
  bool operator==(const JsonMembers&) const = default;
};

struct DmlRowUpdate {
  core::RawJson pk_value{};
  JsonMembers changes{};
  bool operator==(const DmlRowUpdate&) const = default;
};

constexpr auto record_description(const DmlRowUpdate*) {
  return core::describe_record<DmlRowUpdate>("DmlRowUpdate", core::required("pkValue", &DmlRowUpdate::pk_value),
                                             core::required("changes", &DmlRowUpdate::changes));
}

struct DmlRowInsert {
  JsonMembers values{};
  bool operator==(const DmlRowInsert&) const = default;
};

constexpr auto record_description(const DmlRowInsert*) {
  return core::describe_record<DmlRowInsert>("DmlRowInsert", core::required("values", &DmlRowInsert::values));
}

// One built statement.
struct RowStatement {
  std::string sql{};                // placeholders: $n PostgreSQL, ?n SQLite, :n Oracle, ? MySQL and SQL Server
  std::vector<BoundValue> params{};  // one per placeholder, in order
  std::string preview{};            // the same statement with inline literals
  // In a change set: the exact number of rows the statement must change
  // (an UPDATE by key: 1; a DELETE: its distinct non-null keys). A different
  // count rolls the change set back.
  std::optional<std::uint64_t> expected_rows{};
  std::string subject{};  // names the statement in that report, e.g. `UPDATE of the row whose "id" is 5`
  bool operator==(const RowStatement&) const = default;
};

// The preview texts of `statements`, in order.
std::vector<std::string> statement_previews(const std::vector<RowStatement>& statements);

// Appends the engine's literal of raw bytes, which it reads back as the
// same bytes: X'..' (MySQL, SQLite), decode('..', 'hex') (PostgreSQL), 0x..
// (SQL Server), HEXTORAW('..') (Oracle).
void append_binary_literal(std::string& out, std::string_view bytes, EngineKind dialect);

// The literal of a JSON value in `dialect`: NULL; true/false (1/0 on SQL
// Server and SQLite); the number's JSON text; a quoted string with quotes
// doubled (MySQL doubles backslashes first; SQL Server adds N); arrays and
// objects as their quoted compact JSON.
std::string sql_literal(const core::RawJson& value, EngineKind dialect);
// The same literal of a bound value (its JSON form as `bound_value_of` gives
// it); bytes as the engine's binary literal (X'00ff'; decode('00ff', 'hex')
// on PostgreSQL, 0x00ff on SQL Server, HEXTORAW('00ff') on Oracle).
std::string sql_literal(const BoundValue& value, EngineKind dialect);

// The table as the dialect names it: schema.name quoted. SQLite uses the
// table's own schema, or "main" when the schema is blank.
std::string qualified_table_name(const TableRef& table, EngineKind dialect);

// The column quoted for `dialect`.
std::string quote_identifier(std::string_view name, EngineKind dialect);

// "UPDATE t SET a = v, ... WHERE key = k".
RowStatement build_update_statement(EngineKind dialect, const TableRef& table, std::string_view key_column,
                                    const core::RawJson& key_value, const JsonMembers& changes);

// "DELETE FROM t WHERE key IN (k, ...)"; Oracle allows at most 1,000 items in
// an IN list, so its keys are cut into statements of at most 1,000 each. An
// empty key list still gives one statement with an empty IN list.
std::vector<RowStatement> build_delete_statements(EngineKind dialect, const TableRef& table,
                                                  std::string_view key_column,
                                                  const std::vector<core::RawJson>& key_values);

// "INSERT INTO t (c, ...) VALUES (v, ...)" with the columns and values as
// given, paired by position (not checked).
RowStatement build_insert_statement(EngineKind dialect, const TableRef& table, const std::vector<std::string>& columns,
                                    const std::vector<core::RawJson>& values);

// The rows of `columns` values each that one multi-row INSERT carries within
// an engine's limit of `placeholders` bound values: enough that round trips
// stop dominating, at most 100 and at least 1.
std::size_t rows_per_insert_within(std::size_t placeholders, std::size_t columns);

// "INSERT INTO t (c, ...) VALUES (v, ...), (v, ...)" with one parenthesised
// list per row of `rows`, each paired with `columns` by position, their
// values bound as they are (text known to be text needs no JSON form).
// Without `with_preview` the preview stays empty: a batch nobody is shown.
RowStatement build_insert_rows_statement(EngineKind dialect, const TableRef& table,
                                         const std::vector<std::string>& columns,
                                         const std::vector<const std::vector<BoundValue>*>& rows, bool with_preview);

// The INSERT of a change set's new row over the table's columns: a column
// without a usable value takes DEFAULT (defaulted or auto-increment columns)
// or NULL. SQLite leaves defaulted columns out; SQL Server leaves identity
// columns without a value out (it refuses DEFAULT for them); with no column
// left the statement is "INSERT INTO t DEFAULT VALUES".
RowStatement build_change_set_insert(EngineKind dialect, const TableRef& table,
                                     const std::vector<ColumnInfo>& table_columns, const JsonMembers& values);

// The statements of a change set: the UPDATEs whose change map is not empty,
// then the DELETE(s) when there are deletes, then one INSERT per new row.
std::vector<RowStatement> build_row_change_statements(EngineKind dialect, const TableRef& table,
                                                      std::string_view key_column,
                                                      const std::vector<DmlRowUpdate>& updates,
                                                      const std::vector<core::RawJson>& deletes,
                                                      const std::vector<DmlRowInsert>& inserts,
                                                      const std::vector<ColumnInfo>& table_columns);

}  // namespace quorvel::db
