#pragma once
// Oracle values to JSON and to the value cells of an export, and the
// catalog rows that become column, table and index records. Pure functions;
// large objects are described here, never read.

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.hpp"
#include "db/oracle/oracle_client.hpp"
#include "db/model/catalog.hpp"
#include "db/model/row_sink.hpp"

namespace quorvel::db::oracle {

// One value as JSON text: null; text unchanged; booleans; numbers that are
// 64-bit integers as integers, others as floats (Oracle's maximum negative
// number as -1e126; NaN and infinities as "NaN", "inf", "-inf"); bytes as
// UTF-8 with U+FFFD; everything else as a descriptive text (dates,
// timestamps with a non-zero offset, extended ROWIDs, compact JSON, "<LOB: n
// bytes inline>", "<empty LOB>", "<VECTOR: n dimensions>", ...). Never fails.
std::string oracle_value_to_json(const OracleValue& value);

// The value cell an export keeps of one value, in Oracle's own text:
// texts (CLOBs read whole among them) and ROWIDs as text, RAW and BLOB bytes
// as binary, NUMBER as its exact decimal, BINARY_FLOAT and BINARY_DOUBLE in
// their shortest exact form or, for NaN and the infinities, non-finite
// numbers in Oracle's spelling ("Nan", "Inf", "-Inf"), DATE as "YYYY-MM-DD HH:MM:SS",
// TIMESTAMP with six fraction digits and, with its zone, " +hh:mm",
// BOOLEAN as 1/0, JSON as its document. A text made here is kept in
// `scratch` and valid until its next use. None for a value without such a
// text (see `oracle_unexportable_reason`).
std::optional<ValueCell> oracle_value_cell(const OracleValue& value, std::string& scratch);

// Why `oracle_value_cell` gives no cell for `value`, for the export's
// failure: NUMBER infinities, LOBs whose contents were not read (BFILE),
// VECTOR, REF CURSOR, object and collection values.
std::string oracle_unexportable_reason(const OracleValue& value);

// The JSON texts of `row` from `first` up to `end`; positions past the row
// are null.
std::vector<core::RawJson> oracle_row_to_json(const std::vector<OracleValue>& row, std::size_t first,
                                              std::size_t end);

// A NUMBER read from Oracle's internal bytes (the form OCI delivers for the
// VARNUM type, without its length byte): the plain decimal text, and whether
// it is Oracle's maximum negative number (the single byte 0x00, shown as
// -1e126). Positive infinity (0xFF 0x65) reads as 1e126. Bytes that are no
// NUMBER give nothing.
struct OracleNumberText {
  std::string text{};
  bool max_negative = false;
  bool operator==(const OracleNumberText&) const = default;
};
std::optional<OracleNumberText> oracle_number_from_bytes(std::span<const unsigned char> bytes);

// The 18-character extended ROWID, or "NULL" when every part is 0.
std::string oracle_rowid_text(const std::uint32_t (&parts)[4]);

// A value as text when it is a text value.
std::optional<std::string> oracle_text(const std::vector<OracleValue>& row, std::size_t index);

// A row of the column query: 1 name (text, else none), 2 type ("unknown"),
// 3 nullable, 4 primary key, 5 identity (each true only for the text "Y").
std::optional<ColumnInfo> oracle_column_info_from_row(const std::vector<OracleValue>& row);

// A row of the table listing: 1 name (text, else none), 2 type (else "BASE
// TABLE"); the schema as asked.
std::optional<TableInfo> oracle_table_info_from_row(std::string_view schema, const std::vector<OracleValue>& row);

// The indexes gathered by name, in byte order of name.
using OracleIndexGathering = std::map<std::string, IndexInfo>;

// Walks `gathered` from `position` and returns the next index to list:
// names starting "SYS_" (exact case, four characters or more) and names
// equal, lower-cased, to one of `foreign_keys_lower` are passed over.
std::optional<IndexInfo> next_oracle_index_info(OracleIndexGathering::const_iterator& position,
                                                OracleIndexGathering::const_iterator end,
                                                const std::set<std::string>& foreign_keys_lower);

}  // namespace quorvel::db::oracle
