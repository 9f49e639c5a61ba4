/*
 * Infers what kind of values each column of an imported table holds from the text of its cells.
 * infer_column_kinds feeds the non-null cells to one ColumnEvidence per column; add() clears the
 * flags of the kinds a cell rules out, and kind() picks the first surviving kind, with text as the
 * fallback. The parse_ and is_ functions decide which spellings count, and one cell that does not
 * fit is enough to rule a kind out for its column.
 */
#include "import_files/column_kinds.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <string>

namespace quorvel::import_files {
namespace {

// Any integer of 15 digits fits in 64 bits and is also exact in a double.
constexpr std::size_t kMaxIntegerDigits = 15;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True for empty text, so callers test the length themselves.
bool all_digits(std::string_view text) {
  for (const char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// Reads `count` digits at `at` into `value`.
bool read_digits(std::string_view text, std::size_t at, std::size_t count, unsigned& value) {
  // Text that ends too early is a mismatch. After a false return `value` may hold a partial number
  // and must not be used.
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!is_digit(text[i])) return false;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return true;
}

bool is_date_prefix(std::string_view text) {
  unsigned year = 0;
  unsigned month = 0;
  unsigned day = 0;
  // The length is tested first, which makes the fixed positions 4 and 7 valid. Text after the
  // tenth character is left to the caller.
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return false;
  if (!read_digits(text, 0, 4, year) || !read_digits(text, 5, 2, month) || !read_digits(text, 8, 2, day)) return false;
  const std::chrono::year_month_day date{std::chrono::year{static_cast<int>(year)}, std::chrono::month{month},
                                         std::chrono::day{day}};
  // Checks the day against the month and leap years: 2024-02-29 passes, 2023-02-29 does not.
  return date.ok();
}

// "HH:MM" then, when `with_seconds`, ":SS" at `at`; the position after it.
std::optional<std::size_t> time_end(std::string_view text, std::size_t at, bool with_seconds) {
  unsigned hours = 0;
  unsigned minutes = 0;
  unsigned seconds = 0;
  if (!read_digits(text, at, 2, hours) || at + 2 >= text.size() || text[at + 2] != ':' ||
      !read_digits(text, at + 3, 2, minutes) || hours > 23 || minutes > 59) {
    return std::nullopt;
  }
  if (!with_seconds) return at + 5;
  // Second 60 is let through, which admits a leap second such as 23:59:60.
  if (at + 5 >= text.size() || text[at + 5] != ':' || !read_digits(text, at + 6, 2, seconds) || seconds > 60) {
    return std::nullopt;
  }
  return at + 8;
}

}  // namespace

std::string_view declared_type(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::kInteger: return "INTEGER";
    case ColumnKind::kReal:
    case ColumnKind::kDecimalComma: return "REAL";
    case ColumnKind::kDate: return "DATE";
    case ColumnKind::kDateTime: return "DATETIME";
    case ColumnKind::kText: return "TEXT";
  }
  return "TEXT";
}

std::optional<std::int64_t> parse_integer_text(std::string_view text) {
  const std::string_view digits = !text.empty() && text.front() == '-' ? text.substr(1) : text;
  if (digits.empty() || digits.size() > kMaxIntegerDigits || !all_digits(digits)) return std::nullopt;
  // A leading zero suggests a code rather than a number, and converting it would lose the zero:
  // "007" is refused, "0" is accepted.
  if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
  std::int64_t value = 0;
  // The result needs no check, because the text is now an optional minus and 1 to 15 digits.
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

std::optional<double> parse_float_text(std::string_view text) {
  const std::string_view rest = !text.empty() && text.front() == '-' ? text.substr(1) : text;
  // Refuses ".5", "inf" and "nan", which from_chars would accept.
  if (rest.empty() || !is_digit(rest.front())) return std::nullopt;
  for (const char c : rest) {
    if (!is_digit(c) && c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E') return std::nullopt;
  }
  // Without a point this is the whole text. "0.5" passes, "00.5" is refused.
  const std::string_view integer_part = rest.substr(0, rest.find('.'));
  if (integer_part.size() > 1 && integer_part.front() == '0') return std::nullopt;
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // from_chars stops at the first character it cannot use, so the end must be reached: "1-2" reads
  // as 1 and is refused. A value out of range, such as "1e999", fails through `ec`.
  if (result.ec != std::errc{} || result.ptr != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// Swaps the comma for a point and reuses the float rules: "2,5" gives 2.5. "1.234,5" becomes
// "1.234.5" and is refused, as is "1,2,3", whose fraction is not all digits.
std::optional<double> parse_decimal_comma(std::string_view text) {
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view fraction = text.substr(comma + 1);
  if (fraction.empty() || !all_digits(fraction)) return std::nullopt;
  std::string with_point(text.substr(0, comma));
  with_point += '.';
  with_point += fraction;
  return parse_float_text(with_point);
}

bool is_date_text(std::string_view text) { return text.size() == 10 && is_date_prefix(text); }

bool is_date_time_text(std::string_view text) {
  if (!is_date_prefix(text) || text.size() < 11 || (text[10] != ' ' && text[10] != 'T')) return false;
  if (const std::optional<std::size_t> end = time_end(text, 11, true)) {
    if (*end == text.size()) return true;
    // A fraction of a second: a point and 1 to 9 digits.
    const std::string_view fraction = text.substr(*end);
    return fraction.size() >= 2 && fraction.size() <= 10 && fraction.front() == '.' && all_digits(fraction.substr(1));
  }
  // The form without seconds is accepted only after a space: "2024-01-02 10:30" passes,
  // "2024-01-02T10:30" does not.
  if (text[10] != ' ') return false;
  const std::optional<std::size_t> end = time_end(text, 11, false);
  return end && *end == text.size();
}

// The all_ flags only ever go from true to false, so the order of the values does not matter, and
// a parse is skipped once no flag depends on it.
void ColumnEvidence::add(std::string_view value) {
  any_value_ = true;
  const bool integer = (all_integer_ || all_integer_or_float_ || all_comma_or_integer_) && parse_integer_text(value);
  all_integer_ = all_integer_ && integer;
  all_integer_or_float_ = all_integer_or_float_ && (integer || parse_float_text(value));
  if (value.find(',') != std::string_view::npos) any_comma_ = true;
  all_comma_or_integer_ = all_comma_or_integer_ && (integer || parse_decimal_comma(value));
  const bool date = (all_date_ || all_date_or_date_time_) && is_date_text(value);
  all_date_ = all_date_ && date;
  all_date_or_date_time_ = all_date_or_date_time_ && (date || is_date_time_text(value));
}

ColumnKind ColumnEvidence::kind() const {
  // With no values the all_ flags hold trivially, and the column would otherwise pass as integer.
  if (!any_value_) return ColumnKind::kText;
  // Narrow kinds come before the wider ones that include them: "3" and "4" give integer, "3" and
  // "4.5" real, "3" and "4,5" decimal comma.
  if (all_integer_) return ColumnKind::kInteger;
  if (all_integer_or_float_) return ColumnKind::kReal;
  if (any_comma_ && all_comma_or_integer_) return ColumnKind::kDecimalComma;
  if (all_date_) return ColumnKind::kDate;
  if (all_date_or_date_time_) return ColumnKind::kDateTime;
  return ColumnKind::kText;
}

std::vector<ColumnKind> infer_column_kinds(const SourceTable& table, std::size_t column_count) {
  std::vector<ColumnEvidence> evidence(column_count);
  for (std::size_t r = 0; r < table.row_count(); ++r) {
    const std::span<const CellValue> row = table.row(r);
    // Rows may differ in length: missing cells add no evidence, and cells beyond `column_count`
    // are ignored.
    for (std::size_t c = 0; c < row.size() && c < column_count; ++c) {
      if (!is_null(row[c])) evidence[c].add(row[c]);
    }
  }
  std::vector<ColumnKind> kinds;
  kinds.reserve(column_count);
  for (const ColumnEvidence& column : evidence) kinds.push_back(column.kind());
  return kinds;
}

}  // namespace quorvel::import_files
