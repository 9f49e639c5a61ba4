/*
 * Turns MySQL text-protocol cells into what the rest of the program reads, with the column's type
 * code, flags and character set deciding each form. There are two row paths. The JSON path builds
 * an owned string for each cell, while the export path only classifies the cell and keeps a view
 * of the row's bytes. Both take cell lengths from the caller, since binary values may contain NUL
 * bytes. The catalog getters work on stored rows instead and answer a mismatch with none, false or
 * a fallback rather than an error.
 */
#include "db/mysql/my_values.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core/json_text.hpp"
#include "core/utf8_check.hpp"
#include "db/values/json_cell.hpp"

namespace quorvel::db::mysql {
namespace {

// TEXT and BLOB columns share type codes, so this character set number is what tells bytes from
// text.
constexpr unsigned int kBinaryCharset = 63;

// The BLOB codes belong here because TEXT columns arrive under them too. JSON is left out, so
// callers must handle it themselves.
bool is_string_type(enum_field_types type) {
  switch (type) {
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_ENUM:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_STRING:
      return true;
    default:
      return false;
  }
}

bool is_integer_type(enum_field_types type) {
  return type == MYSQL_TYPE_TINY || type == MYSQL_TYPE_SHORT || type == MYSQL_TYPE_LONG ||
         type == MYSQL_TYPE_LONGLONG || type == MYSQL_TYPE_INT24;
}

// A value in a binary character set holds bytes, not text. (The BINARY flag
// alone also marks texts in a _bin collation, which are text all the same.)
bool is_binary(const MyColumn& column) { return column.charset == kBinaryCharset; }

// Needs at least 16 bytes and does not check, so the caller tests the size first. Bytes are
// written in stored order with hyphens before bytes 4, 6, 8 and 10, which gives groups of
// 8-4-4-4-12 digits, 36 characters in all.
void append_uuid(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    // Where char is signed, a byte such as 0xF0 would be negative and index outside kHex without
    // this cast.
    const auto byte = static_cast<unsigned char>(bytes[i]);
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 0x0F]);
  }
  core::append_json_string(out, text);
}

// Accepts one optional sign, at most one point and at least one digit: "-12.50" and ".5" pass,
// while "-", "." and "1e5" do not.
bool is_decimal_text(std::string_view text) {
  if (text.starts_with('-') || text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return false;
  bool point = false, digit = false;
  for (const char c : text) {
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      digit = true;
    } else {
      return false;
    }
  }
  return digit;
}

// BIT values arrive as their bytes, most significant first.
std::optional<std::uint64_t> bit_value(std::string_view bytes) {
  // A ninth byte would push the first one out of the 64 bits. Within the limit, the bytes 01 02
  // give 1 * 256 + 2 = 258, and no bytes give 0.
  if (bytes.size() > 8) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : bytes) value = (value << 8) | static_cast<unsigned char>(c);
  return value;
}

// "%H:%M:%S" for a time of day; other TIME values (negative, or 24 hours and
// more) keep the server's text, which reads well.
void append_time(std::string& out, std::string_view text) {
  // Without a point, find returns npos and substr keeps the whole text; "12:30:45.250" becomes
  // "12:30:45".
  const std::string_view whole = text.substr(0, text.find('.'));
  core::append_json_string(out, whole);
}

}  // namespace

// The order of the branches matters: one that recognises the value writes it and returns, and one
// that cannot read it lets it fall through to the string at the end.
void append_my_value_json(std::string& out, const MyColumn& column, const std::optional<std::string_view>& value) {
  if (!value) {
    out += "null";
    return;
  }
  const std::string_view text = *value;
  const enum_field_types type = column.type;
  if (is_string_type(type)) {
    if (!is_binary(column) && core::is_valid_utf8(text)) {
      core::append_json_string(out, text);
      return;
    }
    // Reached by binary columns and by text that is not valid UTF-8. Length alone decides, so any
    // such value of exactly 16 bytes takes the UUID form.
    if (text.size() == 16) {
      append_uuid(out, text);
      return;
    }
    core::append_json_string(out, text);  // invalid sequences become U+FFFD
    return;
  }
  // A false return must leave `out` untouched, because the same cell is then written as a string
  // further down.
  if (type == MYSQL_TYPE_JSON && append_json_document(out, text, 127)) return;
  // Quoted, because a reader that parses JSON numbers as doubles could lose digits: 12.50 stays
  // "12.50".
  if ((type == MYSQL_TYPE_DECIMAL || type == MYSQL_TYPE_NEWDECIMAL) && is_decimal_text(text)) {
    core::append_json_string(out, text);
    return;
  }
  const bool is_unsigned = (column.flags & UNSIGNED_FLAG) != 0;
  // With the unsigned flag the byte 05 gives 5; without it, true. Values above 127 without the
  // flag go on to the string at the end.
  if (type == MYSQL_TYPE_BIT) {
    const std::optional<std::uint64_t> bits = bit_value(text);
    if (bits && is_unsigned) {
      fmt::format_to(std::back_inserter(out), "{}", *bits);
      return;
    }
    if (bits && *bits <= 127) {
      out += *bits != 0 ? "true" : "false";
      return;
    }
  }
  // Printing the parsed number instead of copying the text drops ZEROFILL's leading zeros, which
  // JSON forbids: 00042 becomes 42. BIGINT UNSIGNED can exceed the signed 64-bit range, hence the
  // separate unsigned parse.
  if ((is_integer_type(type) || type == MYSQL_TYPE_YEAR) && !text.empty()) {
    if (is_unsigned || type == MYSQL_TYPE_YEAR) {
      std::uint64_t number = 0;
      const auto result = std::from_chars(text.data(), text.data() + text.size(), number);
      // from_chars succeeds on a leading run of digits, so the end pointer must be checked too, or
      // "12x" would pass as 12.
      if (result.ec == std::errc() && result.ptr == text.data() + text.size()) {
        fmt::format_to(std::back_inserter(out), "{}", number);
        return;
      }
    } else {
      std::int64_t number = 0;
      const auto result = std::from_chars(text.data(), text.data() + text.size(), number);
      if (result.ec == std::errc() && result.ptr == text.data() + text.size()) {
        fmt::format_to(std::back_inserter(out), "{}", number);
        return;
      }
    }
  }
  if (type == MYSQL_TYPE_FLOAT) {
    // Parsing as float first keeps the column's single precision: 0.1 widens to about
    // 0.100000001490116. The std::string copy supplies the terminating NUL that strtof needs and a
    // view does not promise.
    append_finite_double(out, static_cast<double>(std::strtof(std::string(text).c_str(), nullptr)));
    return;
  }
  if (type == MYSQL_TYPE_DOUBLE) {
    append_finite_double(out, std::strtod(std::string(text).c_str(), nullptr));
    return;
  }
  if (type == MYSQL_TYPE_DATETIME || type == MYSQL_TYPE_TIMESTAMP) {
    core::append_json_string(out, text.substr(0, text.find('.')));
    return;
  }
  if (type == MYSQL_TYPE_DATE || type == MYSQL_TYPE_NEWDATE) {
    core::append_json_string(out, text);
    return;
  }
  if (type == MYSQL_TYPE_TIME) {
    append_time(out, text);
    return;
  }
  // A value with no form of its own above still holds something: its text,
  // invalid sequences replaced by U+FFFD.
  core::append_json_string(out, text);
}

// The JSON test must come before the string test, because MariaDB's JSON columns are text columns
// underneath and would otherwise end as kText.
ValueForm my_value_form(const MyColumn& column, std::string_view text) {
  const enum_field_types type = column.type;
  if (type == MYSQL_TYPE_JSON || column.json_format) {
    // MariaDB checks its JSON columns only when they are written through a
    // constraint the table may lack.
    return nlohmann::json::accept(text) ? ValueForm::kJsonDocument : ValueForm::kText;
  }
  if (is_string_type(type)) return is_binary(column) ? ValueForm::kBinary : ValueForm::kText;
  switch (type) {
    case MYSQL_TYPE_BIT:
    case MYSQL_TYPE_GEOMETRY:
      return ValueForm::kBinary;
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_YEAR:
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
      return ValueForm::kNumber;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
      return ValueForm::kDate;
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
      return ValueForm::kTimestamp;
    // TIME lands here, since it can be negative or run to 838:59:59 and so is not always a time of
    // day.
    default:
      return ValueForm::kText;
  }
}

// `row` and `lengths` must hold `width` entries. The vector can be reused from row to row, because
// every cell is assigned anew and nothing of the previous row remains.
void my_row_to_value_cells(std::vector<ValueCell>& cells, const std::vector<MyColumn>& columns, MYSQL_ROW row,
                           const unsigned long* lengths, std::size_t width) {
  cells.resize(width);
  for (std::size_t i = 0; i < width; ++i) {
    // Only a null pointer means SQL NULL; an empty string has a valid pointer and length 0.
    if (row[i] == nullptr) {
      cells[i] = ValueCell{};
      continue;
    }
    const std::string_view text(row[i], lengths[i]);
    cells[i] = ValueCell{.form = i < columns.size() ? my_value_form(columns[i], text) : ValueForm::kText, .text = text};
  }
}

std::vector<core::RawJson> my_row_to_json(const std::vector<MyColumn>& columns, MYSQL_ROW row,
                                          const unsigned long* lengths, std::size_t width) {
  std::vector<core::RawJson> cells;
  cells.reserve(width);
  for (std::size_t i = 0; i < width; ++i) {
    core::RawJson cell{.text = {}};
    std::optional<std::string_view> value;
    if (row[i] != nullptr) value = std::string_view(row[i], lengths[i]);
    if (i < columns.size()) {
      append_my_value_json(cell.text, columns[i], value);
    } else {
      cell.text = "null";
    }
    cells.push_back(std::move(cell));
  }
  return cells;
}

std::optional<std::string> my_get_string(const MyRows& rows, const MyTextRow& row, std::size_t index) {
  if (index >= row.size() || index >= rows.columns.size() || !row[index]) return std::nullopt;
  if (!is_string_type(rows.columns[index].type)) return std::nullopt;
  const std::string& text = *row[index];
  if (core::is_valid_utf8(text)) return text;
  // Lossy decoding: the JSON string writer already replaces bad bytes.
  return nlohmann::json::parse(core::json_string(text)).get<std::string>();
}

// The fallback also covers a bad index and a non-string column, but an empty string is a value and
// is returned as such.
std::string my_get_string_or(const MyRows& rows, const MyTextRow& row, std::size_t index, std::string_view fallback) {
  std::optional<std::string> text = my_get_string(rows, row, index);
  return text ? std::move(*text) : std::string(fallback);
}

bool my_get_bool(const MyRows& rows, const MyTextRow& row, std::size_t index) {
  if (index >= row.size() || index >= rows.columns.size() || !row[index]) return false;
  const MyColumn& column = rows.columns[index];
  // BIT cells hold raw bytes, not digits, so they cannot go through from_chars below.
  if (column.type == MYSQL_TYPE_BIT) {
    const std::optional<std::uint64_t> bits = bit_value(*row[index]);
    return bits && *bits != 0;
  }
  if (!is_integer_type(column.type)) return false;
  const std::string& text = *row[index];
  std::int64_t number = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), number);
  return result.ec == std::errc() && number != 0;
}

std::optional<std::uint32_t> my_get_opt_u32(const MyRows& rows, const MyTextRow& row, std::size_t index) {
  if (index >= row.size() || index >= rows.columns.size() || !row[index]) return std::nullopt;
  if (!is_integer_type(rows.columns[index].type)) return std::nullopt;
  const std::string& text = *row[index];
  // Parsed as signed 64-bit so that the range check sees the real value: 4294967295 passes, while
  // -1 and 4294967296 give none instead of wrapping.
  std::int64_t number = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), number);
  if (result.ec != std::errc() || number < 0 || number > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(number);
}

}  // namespace quorvel::db::mysql
