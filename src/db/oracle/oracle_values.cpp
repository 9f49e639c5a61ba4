/*
 * Turns fetched Oracle values into JSON cells for display and typed cells for export, and turns
 * catalog rows into column, table and index records. The JSON path gives some text for every kind,
 * falling back to a description, while the export path refuses what it can't write in full and
 * leaves the explanation to oracle_unexportable_reason. NUMBER bytes and ROWID parts are decoded
 * to text here too. The functions keep no state between calls; what must persist, such as the
 * scratch text or the index position, belongs to the caller.
 */
#include "db/oracle/oracle_values.hpp"

#include <charconv>
#include <cmath>

#include "core/json.hpp"
#include "db/values/float_cell.hpp"
#include "core/json_text.hpp"
#include "core/unicode_text.hpp"

namespace quorvel::db::oracle {
namespace {

// Takes one optional sign and digits only. "12.5" or "1e5" gives nothing, which sends the caller
// on to float_text.
std::optional<std::int64_t> integer_text(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // std::from_chars reads a minus but refuses a plus, so "+7" is parsed as "7".
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value outside 64 bits, such as 9223372036854775808, reports an error here and is not
  // wrapped.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// strtod needs a terminated string, hence the std::string parameter. It stops at the first
// character it can't read, so "12x" is refused by comparing the stop position with the end.
std::optional<double> float_text(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

// Years before 1 (Oracle counts 1 BC as -1) keep four digits after the sign.
std::string date_text(const OracleValue& value) {
  // The sign is written apart from the padded year because a width of 4 would count it: year -44
  // gives "-0044", not "-044".
  return fmt::format("{}{:04}-{:02}-{:02} {:02}:{:02}:{:02}", value.year < 0 ? "-" : "", std::abs(value.year),
                     value.month, value.day, value.hour,
                     value.minute, value.second);
}

std::string description(const OracleValue& value) {
  switch (value.kind) {
    case OracleValueKind::kNumber: return value.text;
    case OracleValueKind::kDate: return date_text(value);
    case OracleValueKind::kTimestamp: {
      std::string out = date_text(value) + fmt::format(".{:06}", value.micros);
      // A zero offset is left out of the display text, so only the export form, which tests
      // `zoned`, shows "+00:00".
      if (value.tz_hours != 0 || value.tz_minutes != 0) {
        // Either part can carry the sign: 0 hours and -30 minutes must give "-00:30".
        char sign = value.tz_hours < 0 || value.tz_minutes < 0 ? '-' : '+';
        out += fmt::format(" {}{:02}:{:02}", sign, std::abs(value.tz_hours), std::abs(value.tz_minutes));
      }
      return out;
    }
    case OracleValueKind::kRowId: return oracle_rowid_text(value.rowid_parts);
    case OracleValueKind::kJson:
      // Valid JSON is rewritten in the parser's own layout; text that doesn't parse is shown as it
      // came.
      try {
        return core::parse_json(value.text).dump();
      } catch (const core::JsonReadError&) {
        return value.text;
      }
    case OracleValueKind::kLob:
      switch (value.lob_form) {
        case LobForm::kInline: return fmt::format("<LOB: {} bytes inline>", value.length);
        case LobForm::kLocator: return fmt::format("<LOB: {} bytes, locator>", value.length);
        case LobForm::kEmpty: return "<empty LOB>";
        case LobForm::kNull: return "NULL";
      }
      return "NULL";
    case OracleValueKind::kVector: return fmt::format("<VECTOR: {} dimensions>", value.count);
    case OracleValueKind::kCursor: return fmt::format("<CURSOR: id={}, {} columns>", value.cursor_id, value.count);
    case OracleValueKind::kObject: return fmt::format("<OBJECT {}: {} attributes>", value.text, value.count);
    case OracleValueKind::kCollection: return fmt::format("<COLLECTION {}: {} elements>", value.text, value.count);
    default: return value.text;
  }
}

// Oracle's NUMBER infinities, which only old clients could store: beyond
// every NUMBER a literal can give.
bool is_number_infinity(const OracleValue& value) { return value.max_negative || value.text == "1e126"; }

// A missing, NULL or non-text cell counts as no, since an absent optional never equals "Y".
bool is_yes(const std::vector<OracleValue>& row, std::size_t index) { return oracle_text(row, index) == "Y"; }

}  // namespace

// Decodes Oracle's NUMBER format: a sign and exponent byte, then base-100 digits. For C2 02 18 2E
// the exponent is 66 - 64 = 2 and the pairs are 01, 23 and 45; two pairs stand before the point,
// giving "123.45". Malformed bytes give nothing.
std::optional<OracleNumberText> oracle_number_from_bytes(std::span<const unsigned char> bytes) {
  if (bytes.empty()) return std::nullopt;
  const unsigned char head = bytes[0];
  // Zero and the two infinities must be matched first. The general path would refuse them, the
  // first two for having no digits and the third for a pair of 100.
  if (bytes.size() == 1 && head == 0x80) return OracleNumberText{.text = "0"};
  if (bytes.size() == 1 && head == 0x00) return OracleNumberText{.text = "-1e126", .max_negative = true};
  if (bytes.size() == 2 && head == 0xFF && bytes[1] == 0x65) return OracleNumberText{.text = "1e126"};
  // A clear high bit means negative, and then the exponent bits are stored inverted: 3D gives the
  // same exponent 2 as C2.
  const bool negative = (head & 0x80) == 0;
  // Base-100 exponent: the number of digit pairs before the decimal point.
  const int exponent = (negative ? (~head & 0x7F) : (head & 0x7F)) - 64;
  std::span<const unsigned char> mantissa = bytes.subspan(1);
  // Negative numbers may end in a 102 byte that is no digit. Left in place, it would decode to -1
  // and the whole number would be refused.
  if (negative && !mantissa.empty() && mantissa.back() == 102) mantissa = mantissa.first(mantissa.size() - 1);
  if (mantissa.empty()) return std::nullopt;
  std::string digits;
  for (unsigned char byte : mantissa) {
    // Positive digits are stored plus 1 and negative ones as 101 minus the digit, so 23 is byte 24
    // or byte 78.
    const int pair = negative ? 101 - byte : byte - 1;
    if (pair < 0 || pair > 99) return std::nullopt;
    digits.push_back(static_cast<char>('0' + pair / 10));
    digits.push_back(static_cast<char>('0' + pair % 10));
  }
  std::string whole;
  std::string fraction;
  const int pairs = static_cast<int>(mantissa.size());
  // The exponent places the decimal point: before all pairs, after them or between them. Pair 01
  // with exponent -1 becomes the fraction "0001", and with exponent 4 the whole part "01000000".
  if (exponent <= 0) {
    fraction = std::string(static_cast<std::size_t>(-exponent) * 2, '0') + digits;
  } else if (exponent >= pairs) {
    whole = digits + std::string(static_cast<std::size_t>(exponent - pairs) * 2, '0');
  } else {
    whole = digits.substr(0, static_cast<std::size_t>(exponent) * 2);
    fraction = digits.substr(static_cast<std::size_t>(exponent) * 2);
  }
  // Pairs bring padding zeros, so "0123" is cut to "123". An empty or all-zero whole part becomes
  // "0", which gives "0.5" its leading digit.
  const std::size_t first = whole.find_first_not_of('0');
  whole = first == std::string::npos ? "0" : whole.substr(first);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  std::string text = negative ? "-" : "";
  text += whole;
  if (!fraction.empty()) text += "." + fraction;
  return OracleNumberText{.text = std::move(text)};
}

// Writes the 18-character extended ROWID in groups of 6, 3, 6 and 3 base-64 digits. Four zero
// parts stand for no row and give "NULL".
std::string oracle_rowid_text(const std::uint32_t (&parts)[4]) {
  if (parts[0] == 0 && parts[1] == 0 && parts[2] == 0 && parts[3] == 0) return "NULL";
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  auto append = [&](std::uint32_t number, int width) {
    // Takes six bits per character, highest first, so 64 at width 3 gives "ABA". Bits above the
    // width are dropped.
    for (int shift = (width - 1) * 6; shift >= 0; shift -= 6) out.push_back(kDigits[(number >> shift) & 0x3F]);
  };
  append(parts[0], 6);
  append(parts[1], 3);
  append(parts[2], 6);
  append(parts[3], 3);
  return out;
}

// The result is JSON source text, so strings must go through json_string to be quoted and escaped.
std::string oracle_value_to_json(const OracleValue& value) {
  switch (value.kind) {
    case OracleValueKind::kNull: return "null";
    case OracleValueKind::kText: return core::json_string(value.text);
    case OracleValueKind::kBoolean: return value.integer != 0 ? "true" : "false";
    case OracleValueKind::kInteger: return std::to_string(value.integer);
    case OracleValueKind::kFloat: return float_cell_json(value.number);
    case OracleValueKind::kNumber: {
      if (value.max_negative) return float_cell_json(-1e126);
      // Integers are tried before doubles to keep every digit: 9007199254740993 would become
      // 9007199254740992 as a double.
      if (auto integer = integer_text(value.text)) return std::to_string(*integer);
      if (auto number = float_text(value.text)) return float_cell_json(*number);
      // Text that reads as neither number form is still shown, as a JSON string.
      return core::json_string(description(value));
    }
    case OracleValueKind::kBytes: return core::json_string(value.text);
    default: return core::json_string(description(value));
  }
}

// An empty optional means the value can't be exported, which differs from the default cell
// returned for NULL. Kinds whose text is built here overwrite `scratch`; the others leave it
// alone.
std::optional<ValueCell> oracle_value_cell(const OracleValue& value, std::string& scratch) {
  // Only the start of the value was fetched: written, it would be a shorter
  // value than the database holds.
  if (value.cut) return std::nullopt;
  const auto made = [&](ValueForm form) { return ValueCell{.form = form, .text = scratch}; };
  switch (value.kind) {
    case OracleValueKind::kNull: return ValueCell{};
    case OracleValueKind::kText: return ValueCell{.form = ValueForm::kText, .text = value.text};
    case OracleValueKind::kBytes: return ValueCell{.form = ValueForm::kBinary, .text = value.text};
    case OracleValueKind::kJson: return ValueCell{.form = ValueForm::kJsonDocument, .text = value.text};
    case OracleValueKind::kBoolean:
      return ValueCell{.form = ValueForm::kBoolean, .text = value.integer != 0 ? "1" : "0"};
    case OracleValueKind::kInteger:
      scratch = std::to_string(value.integer);
      return made(ValueForm::kNumber);
    case OracleValueKind::kFloat:
      if (std::isnan(value.number)) return ValueCell{.form = ValueForm::kNonFiniteNumber, .text = "Nan"};
      if (std::isinf(value.number)) {
        return ValueCell{.form = ValueForm::kNonFiniteNumber, .text = value.number < 0 ? "-Inf" : "Inf"};
      }
      // The default format gives the shortest digits that read back to the same double, so 0.1
      // stays "0.1".
      scratch = fmt::format("{}", value.number);
      return made(ValueForm::kNumber);
    case OracleValueKind::kNumber:
      if (is_number_infinity(value)) return std::nullopt;
      return ValueCell{.form = ValueForm::kNumber, .text = value.text};
    case OracleValueKind::kDate:
      scratch = date_text(value);
      return made(ValueForm::kDate);
    case OracleValueKind::kTimestamp:
      scratch = date_text(value) + fmt::format(".{:06}", value.micros);
      // The column's type decides, not the offset: a zoned value at UTC still gets " +00:00", and
      // one without a zone gets no offset.
      if (!value.zoned) return made(ValueForm::kTimestamp);
      scratch += fmt::format(" {}{:02}:{:02}", value.tz_hours < 0 || value.tz_minutes < 0 ? '-' : '+',
                             std::abs(value.tz_hours), std::abs(value.tz_minutes));
      return made(ValueForm::kTimestampWithZone);
    case OracleValueKind::kRowId:
      scratch = oracle_rowid_text(value.rowid_parts);
      return made(ValueForm::kText);
    default: return std::nullopt;
  }
}

// Meant for a value that oracle_value_cell has refused. The NUMBER text relies on that, since
// apart from a cut value only an infinity is refused there.
std::string oracle_unexportable_reason(const OracleValue& value) {
  if (value.cut) return "the value is longer than the 65,535 bytes a LONG, LONG RAW or JSON value is read to";
  switch (value.kind) {
    case OracleValueKind::kNumber: return "Oracle's NUMBER infinity has no text form";
    case OracleValueKind::kLob: return "the contents of this LOB (a BFILE) are not read";
    case OracleValueKind::kVector: return "a VECTOR value has no text form to export";
    case OracleValueKind::kCursor: return "a REF CURSOR value has no text form to export";
    case OracleValueKind::kObject: return fmt::format("a value of type {} has no text form to export", value.text);
    case OracleValueKind::kCollection:
      return fmt::format("a collection of type {} has no text form to export", value.text);
    default: return "the value has no text form to export";
  }
}

// Converts the cells from `first` up to but not including `end`. A row shorter than `end` is
// filled with nulls, so the output keeps one cell per column.
std::vector<core::RawJson> oracle_row_to_json(const std::vector<OracleValue>& row, std::size_t first,
                                              std::size_t end) {
  std::vector<core::RawJson> out;
  for (std::size_t i = first; i < end; ++i)
    out.push_back(core::RawJson{i < row.size() ? oracle_value_to_json(row[i]) : "null"});
  return out;
}

// A column past the end, a NULL and a value of another kind all give nothing, which lets callers
// pick a default with value_or.
std::optional<std::string> oracle_text(const std::vector<OracleValue>& row, std::size_t index) {
  if (index >= row.size() || row[index].kind != OracleValueKind::kText) return std::nullopt;
  return row[index].text;
}

// The query must select name, type, then the nullable, primary key and auto-increment flags, in
// that order, because cells are read by position. A row without a name is dropped, and a missing
// type becomes "unknown".
std::optional<ColumnInfo> oracle_column_info_from_row(const std::vector<OracleValue>& row) {
  auto name = oracle_text(row, 0);
  if (!name) return std::nullopt;
  return ColumnInfo{.name = std::move(*name),
                    .data_type = oracle_text(row, 1).value_or("unknown"),
                    .is_nullable = is_yes(row, 2),
                    .is_primary_key = is_yes(row, 3),
                    .is_auto_increment = is_yes(row, 4),
                    .default_value = std::nullopt};
}

// Expects the name first and the table type second; the schema comes from the caller, not from the
// row.
std::optional<TableInfo> oracle_table_info_from_row(std::string_view schema, const std::vector<OracleValue>& row) {
  auto name = oracle_text(row, 0);
  if (!name) return std::nullopt;
  return TableInfo{.name = std::move(*name),
                   .schema = std::string(schema),
                   .table_type = oracle_text(row, 1).value_or("BASE TABLE")};
}

// Returns one index per call and moves the caller's `position` past it, so calling until nothing
// comes back walks the whole gathering. Skipped entries are passed over within the same call.
std::optional<IndexInfo> next_oracle_index_info(OracleIndexGathering::const_iterator& position,
                                                OracleIndexGathering::const_iterator end,
                                                const std::set<std::string>& foreign_keys_lower) {
  for (; position != end; ++position) {
    const IndexInfo& index = position->second;
    // SYS_ is the prefix of names Oracle generates itself, so those indexes are left out.
    if (index.name.size() > 3 && index.name.starts_with("SYS_")) continue;
    // Only the index name is lowered here, so the set must already hold lower-case names:
    // "FK_ORDERS" matches "fk_orders".
    if (foreign_keys_lower.count(core::unicode_lower(index.name)) > 0) continue;
    IndexInfo out = index;
    out.is_constraint = false;
    // The return bypasses the loop's own increment; without this step the next call would give the
    // same index again.
    ++position;
    return out;
  }
  return std::nullopt;
}

}  // namespace quorvel::db::oracle
