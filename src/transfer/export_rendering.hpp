#pragma once
// How exported values are written: value cells as CSV fields, SQL literals
// of each engine, COPY fields and JSON rows, and the names and preludes of
// SQL output. Each form is written so that the engine it came from reads it
// back as the same value. Pure functions over the cells the engines give;
// no I/O.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/model/engine_profile.hpp"
#include "db/model/row_sink.hpp"
#include "db/model/table_ref.hpp"

namespace quorvel::transfer {

// The text of `cell` as a CSV field (the writer quotes it): the engine's own
// text, empty for NULL. Binary is PostgreSQL's `\x` and lowercase hex,
// SQL Server's `0x` and uppercase hex, Oracle's uppercase hex, the raw
// bytes on MySQL and lowercase hex on SQLite (whose text readers stop at a
// NUL byte); a SQLite infinity is `1e999` or `-1e999`, which SQLite reads
// back as one. The view is `cell.text` or `scratch`.
std::string_view csv_field_text(const db::ValueCell& cell, db::EngineKind engine, std::string& scratch);

// Appends `cell` as a literal in an INSERT of `engine`.
void append_insert_literal(std::string& out, const db::ValueCell& cell, db::EngineKind engine);

// Appends `cell` as a field of PostgreSQL's COPY text format: \N for NULL,
// binary as an escaped `\x` and hex, any other text with backslash, tab,
// LF and CR escaped.
void append_copy_field(std::string& out, const db::ValueCell& cell);

// Appends `cell` as a JSON value: numbers as numbers, booleans as true or
// false, a JSON document as itself (laid out with nested lines indented by
// `indent` and two blanks per level), binary as a string of lowercase hex
// digits (two per byte, no prefix), anything else as a string of its text.
// Throws core::AppError (Query) naming only the fault when a JSON document
// is not JSON text or a text is not UTF-8; the caller names the value.
void append_json_value(std::string& out, const db::ValueCell& cell, std::string_view indent);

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
  // Throws as `value_read_error` for a value JSON cannot hold (see
  // append_json_value).
  void append_row(std::string& out, const std::vector<db::ValueCell>& row);
  // Appends the end of the array ("[]" when no row came).
  void append_end(std::string& out) const;

 private:
  struct Key {
    std::string name{};
    std::string quoted{};
    std::size_t column = 0;  // the last column of that name
  };
  std::vector<Key> keys_;
  std::uint64_t rows_ = 0;
};

}  // namespace quorvel::transfer
