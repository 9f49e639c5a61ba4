#pragma once
// One cell as a workbook reader reports it, and its text for the source
// table: numbers without exponents, date serials as ISO dates, blank texts,
// errors and empty cells as NULL.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::import_files {

enum class CellKind { kEmpty, kInteger, kFloat, kText, kBoolean, kDateTime, kIsoDateTime, kIsoDuration, kError };

struct WorkbookCell {
  CellKind kind = CellKind::kEmpty;
  std::int64_t integer = 0;
  // The number of kFloat, or the day-count serial of kDateTime.
  double number = 0;
  // The text of kText, kIsoDateTime and kIsoDuration; it must outlive the
  // call that converts the cell.
  std::string_view text{};
  bool boolean = false;
  // For kDateTime: the serial counts from 1904-01-01 rather than 1899-12-30.
  bool date_1904 = false;
};

// The cell's text, or NULL for errors, empty cells, blank texts and dates
// outside the years 0000-9999. Texts are trimmed; ISO texts are kept as
// they are.
std::optional<std::string> cell_to_text(const WorkbookCell& cell);

// The shortest decimal text that reads back as `value`, never with an
// exponent; whole numbers below 10^15 without a fraction; NaN, inf, -inf.
std::string float_text(double value);

// The date (midnight) or date-time of a day-count serial: 1462 days added in
// the 1904 system; below 60 one more day for the 1900 leap day that never
// was, except for a time of day alone (below 1), which stays on 1899-12-30.
// Rounded to milliseconds, fractions of a second dropped from the text.
std::optional<std::string> serial_date_text(double serial, bool date_1904);

}  // namespace quorvel::import_files
