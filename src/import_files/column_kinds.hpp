#pragma once
// Inferring one SQLite column type per column of a source table from its
// texts, and the text patterns behind it. Loading is in table_loader.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "import_files/source_table.hpp"

namespace quorvel::import_files {

// "INTEGER", "REAL" (also for decimal commas), "DATE", "DATETIME", "TEXT".
std::string_view declared_type(ColumnKind kind);

// An optional minus, then 1 to 15 digits without a leading zero (0 itself
// allowed).
std::optional<std::int64_t> parse_integer_text(std::string_view text);
// An optional minus, then digits, signs, points and exponent letters,
// starting with a digit, no leading zero in the integer part, reading as a
// finite double: 12.5, 1e-3, -7; not .5, 05.5, 1,5 or inf.
std::optional<double> parse_float_text(std::string_view text);
// A decimal comma: "3,14" is 3.14; the part after the first comma must be
// digits only, and the whole with a point instead must pass
// parse_float_text ("1.234,56" and "12," are refused).
std::optional<double> parse_decimal_comma(std::string_view text);
// "YYYY-MM-DD" with a real calendar date.
bool is_date_text(std::string_view text);
// "YYYY-MM-DD HH:MM:SS", with T instead of the blank, with a fraction of a
// second after the seconds, or "YYYY-MM-DD HH:MM".
bool is_date_time_text(std::string_view text);

// What one column's values allow it to be, gathered a value at a time, in
// any order: Integer when every value is an integer, Real when every value
// is an integer or a float, DecimalComma when one has a comma and every one
// is a decimal comma or an integer, Date, DateTime (dates allowed), else
// Text; a column without values is Text.
class ColumnEvidence {
 public:
  void add(std::string_view value);
  ColumnKind kind() const;

 private:
  bool any_value_ = false;
  bool all_integer_ = true;
  bool all_integer_or_float_ = true;
  bool any_comma_ = false;
  bool all_comma_or_integer_ = true;
  bool all_date_ = true;
  bool all_date_or_date_time_ = true;
};

// One kind per column of `table`, held in its cells (`column_count`
// columns; cells past a short row count as NULL), each the ColumnEvidence
// of the column's values. One pass over the cells.
std::vector<ColumnKind> infer_column_kinds(const SourceTable& table, std::size_t column_count);

}  // namespace quorvel::import_files
