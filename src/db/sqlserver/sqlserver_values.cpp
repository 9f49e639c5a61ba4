/*
 * Converts driver cells in two ways and reads catalog rows back. One conversion gives JSON text
 * for display, the other a typed value with its text, which keeps fraction digits that the display
 * form cuts. The json_cell functions go the opposite way: they parse a row's JSON cell and accept
 * it only if it has the wanted type, and the column and table builders rest on them. Both
 * conversions choose by the cell's kind first and look at the column's type name only where one
 * kind covers several server types.
 */
#include "db/sqlserver/sqlserver_values.hpp"

#include <fmt/format.h>

#include <cmath>

#include "core/ascii_text.hpp"
#include "core/json.hpp"
#include "db/values/float_cell.hpp"
#include "core/json_text.hpp"

namespace quorvel::db::sqlserver {
namespace {

// The milliseconds SQL Server shows for a datetime: the value is stored in
// three-hundredths of a second, and the client rounded them to
// milliseconds; the whole part of ticks × 1000 / 300 is the display.
std::uint32_t datetime_millis(std::uint32_t nanos) {
  std::uint32_t millis = nanos / 1'000'000;
  // Adding 500 rounds to the nearest tick: 997 ms gives 299600 / 1000 = 299. The division below
  // then cuts 996.67 down to 996.
  std::uint32_t ticks = (millis * 300 + 500) / 1000;
  return ticks * 1000 / 300;
}

// The milliseconds SQL Server itself prints for a datetime: its tick
// (1/300 s) rounded to the nearest millisecond, .997 for the 299th.
std::uint32_t datetime_exact_millis(std::uint32_t nanos) {
  const std::uint32_t ticks = (nanos / 1'000'000 * 300 + 500) / 1000;
  // Adding 150, half the divisor, rounds instead of cutting: tick 299 gives 299150 / 300 = 997,
  // where datetime_millis gives 996.
  return (ticks * 1000 + 150) / 300;
}

// A row that is too short and a text that is not JSON both give nullopt. A JSON null does parse,
// and is turned away later by the type checks of the callers, so they report NULL and a missing
// cell alike.
std::optional<core::Json> cell_value(const std::vector<core::RawJson>& row, std::size_t index) {
  if (index >= row.size()) return std::nullopt;
  try {
    return core::parse_json(row[index].text);
  } catch (const core::JsonReadError&) {
    return std::nullopt;
  }
}

}  // namespace

// Rewrites a decimal text to exactly `scale` fraction digits by cutting or padding with zeros,
// never by rounding: with scale 2, "12.3456" becomes "12.34" and "-.5" becomes "-0.50". A leading
// plus is dropped, an empty whole part becomes 0, and a scale of 0 or less drops the point and the
// fraction. It works on the text alone, so no digit is lost to floating point.
std::string decimal_with_scale(std::string_view text, int scale) {
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
  std::string_view whole = text;
  std::string_view fraction;
  if (auto point = text.find('.'); point != std::string_view::npos) {
    whole = text.substr(0, point);
    fraction = text.substr(point + 1);
  }
  std::string out = negative ? "-" : "";
  out += whole.empty() ? "0" : std::string(whole);
  if (scale > 0) {
    std::string digits(fraction.substr(0, static_cast<std::size_t>(scale)));
    digits.resize(static_cast<std::size_t>(scale), '0');
    out += '.';
    out += digits;
  }
  return out;
}

// Gives the JSON text of one cell. Decimals other than money become JSON strings, because a JSON
// number read as a double could lose digits; integers are written as bare numbers.
std::string sqlserver_cell_to_json(const odbc::Cell& cell, const odbc::ColumnDescription& column) {
  using odbc::CellKind;
  switch (cell.kind) {
    case CellKind::kNull: return "null";
    case CellKind::kBool: return cell.integer != 0 ? "true" : "false";
    case CellKind::kInt: return std::to_string(cell.integer);
    case CellKind::kReal:
    case CellKind::kDouble: return float_cell_json(cell.number);
    case CellKind::kGuid: {
      static constexpr char kHex[] = "0123456789abcdef";
      std::string out;
      // Bytes are printed in the order they arrive, with dashes giving the 8-4-4-4-12 grouping.
      // The bound of 16 ignores surplus bytes, and a shorter text gives a shorter result.
      for (std::size_t i = 0; i < cell.text.size() && i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        // Without the unsigned cast, a byte of 0x80 or more could be negative and index outside
        // kHex.
        auto byte = static_cast<unsigned char>(cell.text[i]);
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0xF]);
      }
      return core::json_string(out);
    }
    case CellKind::kDecimal: {
      // The TDS client hands money over as a float of the stored integer
      // divided by 10,000; keep that reading so 12.3400 is the number 12.34.
      std::string type = core::ascii_lower(column.type_name);
      if (type == "money" || type == "smallmoney") {
        char* end = nullptr;
        double value = std::strtod(cell.text.c_str(), &end);
        // If strtod consumed nothing, the text is no number and falls through to the string form
        // below.
        if (end != cell.text.c_str()) return float_cell_json(value);
      }
      return core::json_string(decimal_with_scale(cell.text, column.scale));
    }
    case CellKind::kTimestamp: {
      std::string type = core::ascii_lower(column.type_name);
      // Types other than datetime have their fraction cut to milliseconds: 123456700 ns shows as
      // .123.
      std::uint32_t millis = type == "datetime" ? datetime_millis(cell.nanos) : cell.nanos / 1'000'000;
      return core::json_string(fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", cell.year, cell.month,
                                           cell.day, cell.hour, cell.minute, cell.second, millis));
    }
    case CellKind::kDate:
      return core::json_string(fmt::format("{:04}-{:02}-{:02}", cell.year, cell.month, cell.day));
    case CellKind::kTime:
      return core::json_string(
          fmt::format("{:02}:{:02}:{:02}.{:03}", cell.hour, cell.minute, cell.second, cell.nanos / 1'000'000));
    case CellKind::kText:
    case CellKind::kBytes:
    case CellKind::kOther: return core::json_string(cell.text);
  }
  return "null";
}

// Gives the typed form of one cell. NULL is a default ValueCell, whereas nullopt means that the
// cell has no such form, as with a NaN or an infinity. `scratch` is the buffer for texts built
// here and is overwritten by the next call that builds one; text and binary cells use the cell's
// own text instead.
std::optional<ValueCell> sqlserver_value_cell(const odbc::Cell& cell, const odbc::ColumnDescription& column,
                                              std::string& scratch) {
  using odbc::CellKind;
  // Reads `scratch` at the moment of the call, so each case must fill it first.
  const auto made = [&](ValueForm form) { return ValueCell{.form = form, .text = scratch}; };
  switch (cell.kind) {
    case CellKind::kNull: return ValueCell{};
    case CellKind::kBool: return ValueCell{.form = ValueForm::kBoolean, .text = cell.integer != 0 ? "1" : "0"};
    case CellKind::kInt:
      scratch = std::to_string(cell.integer);
      return made(ValueForm::kNumber);
    case CellKind::kReal:
    case CellKind::kDouble:
      if (!std::isfinite(cell.number)) return std::nullopt;
      // A real was widened from single precision: its shortest single
      // precision text reads back as the same real.
      scratch = cell.kind == CellKind::kReal ? fmt::format("{}", static_cast<float>(cell.number))
                                             : fmt::format("{}", cell.number);
      return made(ValueForm::kNumber);
    case CellKind::kGuid: {
      static constexpr char kHex[] = "0123456789ABCDEF";
      scratch.clear();
      for (std::size_t i = 0; i < cell.text.size() && i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) scratch.push_back('-');
        const auto byte = static_cast<unsigned char>(cell.text[i]);
        scratch.push_back(kHex[byte >> 4]);
        scratch.push_back(kHex[byte & 0xF]);
      }
      return made(ValueForm::kText);
    }
    case CellKind::kDecimal:
      // Money gets no special treatment here, unlike in the JSON form: with scale 4, 12.3400 keeps
      // all four digits.
      scratch = decimal_with_scale(cell.text, column.scale);
      return made(ValueForm::kNumber);
    case CellKind::kTimestamp: {
      // datetime and smalldatetime refuse a text with more fraction digits
      // than they hold (three, none).
      const std::string type = core::ascii_lower(column.type_name);
      if (type == "datetime") {
        scratch = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", cell.year, cell.month, cell.day, cell.hour,
                              cell.minute, cell.second, datetime_exact_millis(cell.nanos));
      } else if (type == "smalldatetime") {
        scratch = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", cell.year, cell.month, cell.day, cell.hour,
                              cell.minute, cell.second);
      } else {
        // Hundreds of nanoseconds fill seven digits: 123456700 ns becomes .1234567. The width of 7
        // keeps leading zeros, without which 100 ns would read as .1.
        scratch = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:07}", cell.year, cell.month, cell.day, cell.hour,
                              cell.minute, cell.second, cell.nanos / 100);
      }
      return made(ValueForm::kTimestamp);
    }
    case CellKind::kDate:
      scratch = fmt::format("{:04}-{:02}-{:02}", cell.year, cell.month, cell.day);
      return made(ValueForm::kDate);
    case CellKind::kTime:
      scratch = fmt::format("{:02}:{:02}:{:02}.{:07}", cell.hour, cell.minute, cell.second, cell.nanos / 100);
      return made(ValueForm::kText);
    case CellKind::kBytes: return ValueCell{.form = ValueForm::kBinary, .text = cell.text};
    case CellKind::kText: return ValueCell{.form = ValueForm::kText, .text = cell.text};
    case CellKind::kOther: {
      // A kOther cell is told apart by type name alone; its text passes through unchanged in
      // either form.
      const bool zoned = core::ascii_lower(column.type_name) == "datetimeoffset";
      return ValueCell{.form = zoned ? ValueForm::kTimestampWithZone : ValueForm::kText, .text = cell.text};
    }
  }
  return std::nullopt;
}

std::optional<std::string> json_cell_text(const std::vector<core::RawJson>& row, std::size_t index) {
  auto value = cell_value(row, index);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<bool> json_cell_bool(const std::vector<core::RawJson>& row, std::size_t index) {
  auto value = cell_value(row, index);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<std::int64_t> json_cell_integer(const std::vector<core::RawJson>& row, std::size_t index) {
  auto value = cell_value(row, index);
  if (!value) return std::nullopt;
  // is_number_integer is also true for unsigned values, so they are excluded here and
  // range-checked below. 9223372036854775807 is accepted, one more gives nullopt, and so does a
  // number with a fraction such as 1.0.
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
  if (value->is_number_unsigned() && value->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(value->get<std::uint64_t>());
  return std::nullopt;
}

// Reads cells by position, so the catalog query must select name, type, nullable, default, key and
// identity in this order. The types matter too: cells 2 and 5 must be JSON booleans and cell 4 an
// integer, since a cell of another type silently counts as false or 0. Only a missing name rejects
// the row.
std::optional<ColumnInfo> sqlserver_column_info_from_row(const std::vector<core::RawJson>& row) {
  auto name = json_cell_text(row, 0);
  if (!name) return std::nullopt;
  ColumnInfo info;
  info.name = std::move(*name);
  info.data_type = json_cell_text(row, 1).value_or("unknown");
  info.is_nullable = json_cell_bool(row, 2).value_or(false);
  info.default_value = json_cell_text(row, 3);
  info.is_primary_key = json_cell_integer(row, 4).value_or(0) != 0;
  info.is_auto_increment = json_cell_bool(row, 5).value_or(false);
  return info;
}

// The schema is the caller's, not read from the row. A row without a name gives nullopt; a missing
// type counts as a base table.
std::optional<TableInfo> sqlserver_table_info_from_row(std::string_view schema,
                                                       const std::vector<core::RawJson>& row) {
  auto name = json_cell_text(row, 0);
  if (!name) return std::nullopt;
  return TableInfo{.name = std::move(*name),
                   .schema = std::string(schema),
                   .table_type = json_cell_text(row, 1).value_or("BASE TABLE")};
}

// Ignores ASCII case. The prefix test takes in names such as db_owner but not dbo, whose third
// character is no underscore.
bool is_sqlserver_system_schema(std::string_view name) {
  std::string lower = core::ascii_lower(name);
  return lower == "sys" || lower == "information_schema" || lower == "guest" ||
         (lower.size() > 2 && lower.starts_with("db_"));
}

}  // namespace quorvel::db::sqlserver
