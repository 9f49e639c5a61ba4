#pragma once
// How exported rows are written: cells as CSV fields, SQL literals and COPY
// fields, JSON rows, and the names and preludes of SQL output. Pure
// functions over the JSON cells the engines produce; no I/O.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.hpp"
#include "db/model/engine_profile.hpp"
#include "db/model/table_ref.hpp"

namespace quorvel::transfer {

// The cell as a CSV field: empty for null, the text of a string, the JSON
// text of anything else (compact for arrays and objects).
std::string csv_field_of(const core::RawJson& cell);

// The cell as an INSERT literal of the engine (`db::sql_literal`).
std::string insert_literal_of(const core::RawJson& cell, db::EngineKind engine);

// The cell as a COPY text field: \N for null; strings and the compact JSON
// of arrays and objects with backslash, tab, LF and CR escaped.
std::string copy_field_of(const core::RawJson& cell);

// "schema.name", each quoted for the engine (the schema even when empty);
// without a table the bare `exported_data`.
std::string export_target_name(const std::optional<db::TableRef>& table, db::EngineKind engine);

// The statement that empties the table before the rows, with its line
// feed; empty without a table.
std::string truncate_prelude(const std::optional<db::TableRef>& table, db::EngineKind engine);

// Writes JSON rows as one pretty-printed array, row by row: each row an
// object of the column names in column order (a repeated name once, where
// it first stands, with its last column's value).
class JsonRowsWriter {
 public:
  explicit JsonRowsWriter(const std::vector<std::string>& columns);
  // Appends the text of one row (with what separates it from the last).
  void append_row(std::string& out, const std::vector<core::RawJson>& row);
  // Appends the end of the array ("[]" when no row came).
  void append_end(std::string& out) const;

 private:
  struct Key {
    std::string quoted{};
    std::size_t column = 0;  // the last column of that name
  };
  std::vector<Key> keys_;
  bool any_row_ = false;
};

}  // namespace quorvel::transfer
