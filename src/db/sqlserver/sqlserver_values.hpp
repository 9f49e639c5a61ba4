#pragma once
// SQL Server cells to JSON and to the value cells of an export, and the
// catalog rows that become column and table records. Pure functions over what the client delivered; no I/O.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.hpp"
#include "db/odbc/odbc_session.hpp"
#include "db/model/catalog.hpp"
#include "db/model/row_sink.hpp"

namespace quorvel::db::sqlserver {

// One cell as JSON text. Never fails:
//   bit → true/false; integers → numbers; real/float → numbers ("NaN",
//   "inf", "-inf" as strings); money/smallmoney → numbers; uniqueidentifier →
//   36 lower-case hex characters 8-4-4-4-12; decimal/numeric → exact text
//   with the column's scale; datetime family → "YYYY-MM-DD HH:MM:SS.mmm"
//   (datetime counted in its 1/300 s ticks, others cut to milliseconds);
//   date → "YYYY-MM-DD"; time → "HH:MM:SS.mmm"; text unchanged; bytes read
//   as UTF-8 with U+FFFD for invalid sequences; other kinds as their text;
//   NULL → null.
std::string sqlserver_cell_to_json(const odbc::Cell& cell, const odbc::ColumnDescription& column);

// The value cell an export keeps of one cell, in SQL Server's own text:
// bit as a boolean 1/0; integers, decimals, money and floats as numbers
// (decimals and money exact, with the column's scale; floats in their
// shortest exact form); datetime2 with seven fraction digits (datetime
// with its three, smalldatetime with none), datetimeoffset with its offset
// as the driver prints it; date; time with seven fraction digits as text;
// uniqueidentifier as its upper-case text; binary values as their bytes;
// texts and anything else as text. A text made here is kept in `scratch`
// and valid until its next use. None for a value the export cannot write:
// a float that is not finite, which no SQL Server value is.
std::optional<ValueCell> sqlserver_value_cell(const odbc::Cell& cell, const odbc::ColumnDescription& column,
                                              std::string& scratch);

// `text` (a decimal as a driver prints it, e.g. "-.5" or "12.5") with
// exactly `scale` fraction digits: padded with zeros or cut.
std::string decimal_with_scale(std::string_view text, int scale);

// A row of the column query as a ColumnInfo: 1 name (string, else none),
// 2 data type ("unknown"), 3 nullable (boolean, else false), 4 default
// (string, else none), 5 primary key (non-zero integer), 6 identity (boolean).
std::optional<ColumnInfo> sqlserver_column_info_from_row(const std::vector<core::RawJson>& row);

// A row of a table listing: 1 name (string, else none), 2 type (string, else
// "BASE TABLE"); the schema as asked.
std::optional<TableInfo> sqlserver_table_info_from_row(std::string_view schema,
                                                       const std::vector<core::RawJson>& row);

// sys, information_schema, guest and db_* (ASCII case ignored).
bool is_sqlserver_system_schema(std::string_view name);

// A cell of a JSON row as text when it is a JSON string; none for another
// kind or a position past the row's end.
std::optional<std::string> json_cell_text(const std::vector<core::RawJson>& row, std::size_t index);
// A cell as a boolean when it is a JSON boolean.
std::optional<bool> json_cell_bool(const std::vector<core::RawJson>& row, std::size_t index);
// A cell as an integer when it is a JSON integer within 64 bits.
std::optional<std::int64_t> json_cell_integer(const std::vector<core::RawJson>& row, std::size_t index);

}  // namespace quorvel::db::sqlserver
