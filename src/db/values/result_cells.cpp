/*
 * Turns the JSON texts of a result row into plain C++ values without letting a bad cell raise a
 * parse error. A caller finds a column's position once by name and hands that optional index to
 * the readers, which get the cell through one bounds check. The text readers pass the raw cell to
 * the display conversion, while the number and flag readers parse it first and then choose by JSON
 * kind. No state is kept between calls. The readers differ mainly in which kinds they accept and
 * in whether an unfit value is refused, clamped or read as false.
 */
#include "db/values/result_cells.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/ascii_text.hpp"
#include "core/json.hpp"
#include "db/values/cell_text.hpp"

namespace quorvel::db {
namespace {

// The cell as JSON; none when it is missing or not JSON text.
std::optional<core::Json> parsed_cell(const ResultRow& row, std::optional<std::size_t> index) {
  // Both a missing cell and a failed parse come back as none, so the typed readers need only one
  // test for them.
  const core::RawJson* cell = cell_at(row, index);
  if (cell == nullptr) return std::nullopt;
  try {
    return core::parse_json(cell->text);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

// With duplicate names the leftmost column wins; a later one cannot be reached by name.
std::optional<std::size_t> column_index(const std::vector<std::string>& columns, std::string_view name) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (core::equals_ignoring_ascii_case(columns[i], name)) return i;
  }
  return std::nullopt;
}

// The pointer refers into `row`, so it holds only while the row lives and is not resized.
const core::RawJson* cell_at(const ResultRow& row, std::optional<std::size_t> index) {
  if (!index || *index >= row.size()) return nullptr;
  return &row[*index];
}

std::string cell_text(const ResultRow& row, std::optional<std::size_t> index) {
  const core::RawJson* cell = cell_at(row, index);
  return cell == nullptr ? std::string() : query_cell_to_text(*cell);
}

std::optional<std::string> optional_cell_text(const ResultRow& row, std::optional<std::size_t> index) {
  const core::RawJson* cell = cell_at(row, index);
  if (cell == nullptr) return std::nullopt;
  return query_cell_to_text(*cell);
}

std::optional<std::string> nonempty_cell_text(const ResultRow& row, std::optional<std::size_t> index) {
  std::string text = cell_text(row, index);
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::uint64_t> parse_u64_text(std::string_view text) {
  // from_chars accepts no plus sign, so one is removed here. "+7" gives 7, while "++7" still fails
  // on the second sign, and "-7" fails because the target is unsigned.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end test refuses trailing characters: "12a" stops after 12 and gives none, not 12.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> parse_f64_text(std::string_view text) {
  // from_chars takes no leading "+"; a second sign after it stays refused.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // Without this test "+-5" would lose its plus and be read as -5.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Tested before the range error, so that "1e999x" is refused while "1e999" goes on to become
  // infinity.
  if (end != text.data() + text.size()) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    // Past the float range: the value saturates to infinity or to zero as
    // strtod gives it.
    return std::strtod(std::string(text).c_str(), nullptr);
  }
  if (error != std::errc()) return std::nullopt;
  return value;
}

// A negative number clamps to 0, but the text "-5" gives none, because texts go through
// parse_u64_text. A float of 3.9 gives 3.
std::optional<std::uint64_t> cell_as_u64(const ResultRow& row, std::optional<std::size_t> index) {
  const std::optional<core::Json> value = parsed_cell(row, index);
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) return 0;  // negative
  if (value->is_number_float()) {
    const double x = value->get<double>();
    if (std::isnan(x) || x <= 0) return 0;
    // The bound is 2^64, the first double too large for the type. Converting it or more would be
    // undefined behaviour, so it is caught before the cast.
    if (x >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(x);
  }
  if (value->is_string()) return parse_u64_text(value->get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<std::uint32_t> cell_as_count(const ResultRow& row, std::optional<std::size_t> index) {
  const std::optional<core::Json> value = parsed_cell(row, index);
  if (!value) return std::nullopt;
  // Stays empty for negative numbers, floats, booleans and null, which the test below turns into
  // none. Too large a count is refused rather than clamped: 4294967296 gives none.
  std::optional<std::uint64_t> count;
  if (value->is_number_unsigned()) count = value->get<std::uint64_t>();
  if (value->is_string()) count = parse_u64_text(value->get_ref<const std::string&>());
  if (!count || *count > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*count);
}

std::optional<std::int32_t> cell_as_int32(const ResultRow& row, std::optional<std::size_t> index) {
  const std::optional<core::Json> value = parsed_cell(row, index);
  if (!value || !value->is_number_integer()) return std::nullopt;
  // Unsigned values are compared in their own type first, since reading one above 2^63-1 as int64
  // could turn it negative and let it pass the range test. 3000000000 gives none here.
  if (value->is_number_unsigned()) {
    const std::uint64_t n = value->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
    return static_cast<std::int32_t>(n);
  }
  const std::int64_t n = value->get<std::int64_t>();
  if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(n);
}

std::optional<double> cell_as_f64(const ResultRow& row, std::optional<std::size_t> index) {
  const std::optional<core::Json> value = parsed_cell(row, index);
  if (!value) return std::nullopt;
  // Integers are converted too, so those beyond 2^53 may be rounded.
  if (value->is_number()) return value->get<double>();
  if (value->is_string()) return parse_f64_text(value->get_ref<const std::string&>());
  return std::nullopt;
}

bool cell_is_true(const ResultRow& row, std::optional<std::size_t> index) {
  const std::optional<core::Json> value = parsed_cell(row, index);
  if (!value) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number_unsigned()) {
    const std::uint64_t n = value->get<std::uint64_t>();
    // 9223372036854775808 is one past the signed maximum and reads as false, whereas -1 reads as
    // true below.
    return n >= 1 && n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  }
  if (value->is_number_integer()) return true;  // negative
  if (value->is_string()) {
    const std::string text = core::ascii_lower(value->get_ref<const std::string&>());
    return text == "1" || text == "t" || text == "true";
  }
  return false;
}

// Differs from cell_is_true in two cases: the text "t" is false here, and unsigned values above
// 2^63-1 are true. In both, a float such as 1.0 matches no branch and is false.
bool cell_as_bool(const ResultRow& row, std::optional<std::size_t> index) {
  const std::optional<core::Json> value = parsed_cell(row, index);
  if (!value) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number_unsigned()) return value->get<std::uint64_t>() != 0;
  if (value->is_number_integer()) return value->get<std::int64_t>() != 0;
  if (value->is_string()) {
    const std::string text = core::ascii_lower(value->get_ref<const std::string&>());
    return text == "1" || text == "true";
  }
  return false;
}

// No conversion takes place: the number 1 and the text "true" both give false.
bool cell_bool_value(const ResultRow& row, std::optional<std::size_t> index) {
  const std::optional<core::Json> value = parsed_cell(row, index);
  return value && value->is_boolean() && value->get<bool>();
}

}  // namespace quorvel::db
