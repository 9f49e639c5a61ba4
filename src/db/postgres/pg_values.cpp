/*
 * Turns the texts PostgreSQL sends into JSON cells or into typed cells for an export. Both ways go
 * by the column's type OID: append_pg_value_json writes JSON, while PgRowFeed tags the text with a
 * ValueForm and decodes bytea alone. A feed picks its way once, when it is built, by whether its
 * sink is a ValueRowSink. In JSON, a time stamp or document that does not parse is shown as the
 * server's text; in an export, unreadable bytea throws. Typed cells are views into the result and
 * the feed's buffers, so a sink must use them during the call.
 */
#include "db/postgres/pg_values.hpp"

#include <date/date.h>
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/json_text.hpp"
#include "db/values/json_cell.hpp"
#include "db/postgres/pg_connection.hpp"

namespace quorvel::db::postgres {
namespace {

// Built-in type OIDs (pg_type.dat).
constexpr Oid kBool = 16, kBytea = 17, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kJson = 114,
              kFloat4 = 700, kFloat8 = 701, kUnknown = 705, kBpchar = 1042, kVarchar = 1043, kDate = 1082,
              kTime = 1083, kTimestamp = 1114, kTimestamptz = 1184, kNumeric = 1700, kUuid = 2950, kJsonb = 3802;

constexpr int kMaxJsonDepth = 128;

bool has_era_or_infinity(std::string_view text) {
  return text.ends_with(" BC") || text == "infinity" || text == "-infinity";
}

// "%.f": the fraction in 3, 6 or 9 digits, the fewest that are exact; nothing
// for zero.
void append_fraction(std::string& out, std::string_view digits) {
  while (!digits.empty() && digits.back() == '0') digits.remove_suffix(1);
  if (digits.empty()) return;
  // "5" becomes ".500" and "1234" becomes ".123400". More than nine digits would be written whole,
  // without padding.
  const std::size_t width = digits.size() <= 3 ? 3 : digits.size() <= 6 ? 6 : 9;
  out.push_back('.');
  out.append(digits);
  if (digits.size() < width) out.append(width - digits.size(), '0');
}

// `value` (not negative) in decimal, zero-padded to `width` digits.
void append_zero_padded(std::string& out, int value, std::size_t width) {
  // An int needs at most 11 characters, sign included, so to_chars has room and its error code is
  // not looked at.
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  const auto length = static_cast<std::size_t>(end - digits);
  if (length < width) out.append(width - length, '0');
  out.append(digits, length);
}

// The fields as they were written, before the offset is applied. Parsing checks the digits but not
// the ranges, so a month of 13 gets this far. The offset is positive east of UTC.
struct ParsedStamp {
  int year = 0;
  unsigned month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  std::string_view fraction{};  // digits after the point, a view of the parsed text
  int offset_seconds = 0;
};

// `count` decimal digits, no sign: the fields of a time stamp.
bool read_int(std::string_view& text, std::size_t count, int& value) {
  // Nine digits at most keep the result within an int. On failure neither `text` nor `value` is
  // changed.
  if (text.size() < count || count > 9) return false;
  int result = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // A character below '0' wraps to a huge unsigned number, so the single comparison below
    // refuses both sides of the digit range.
    const unsigned digit = static_cast<unsigned char>(text[i]) - unsigned{'0'};
    if (digit > 9) return false;
    result = result * 10 + static_cast<int>(digit);
  }
  value = result;
  text.remove_prefix(count);
  return true;
}

// A clock field (0 to 99) in two digits at `at`.
void put_two_digits(char* at, int value) {
  at[0] = static_cast<char>('0' + value / 10);
  at[1] = static_cast<char>('0' + value % 10);
}

// Takes `c` off the front of `text`, or leaves the text alone and reports false.
bool expect(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

// "YYYY-MM-DD HH:MM:SS[.f][+HH[:MM[:SS]]]" as PostgreSQL's ISO style prints it.
bool parse_stamp(std::string_view text, bool with_offset, ParsedStamp& stamp) {
  // The year runs up to the first dash, so it may have more than four digits. The search starts at
  // 1 so that a leading minus is not taken for the separator; read_int then refuses it.
  const auto dash = text.find('-', 1);
  if (dash == std::string_view::npos || dash < 4) return false;
  int month = 0, day = 0;
  // Each step takes its part off the front of `text`, so the order of the calls is the format
  // itself, and the chain stops at the first part that does not fit.
  if (!read_int(text, dash, stamp.year) || !expect(text, '-') || !read_int(text, 2, month) || !expect(text, '-') ||
      !read_int(text, 2, day) || !expect(text, ' ') || !read_int(text, 2, stamp.hour) || !expect(text, ':') ||
      !read_int(text, 2, stamp.minute) || !expect(text, ':') || !read_int(text, 2, stamp.second)) {
    return false;
  }
  stamp.month = static_cast<unsigned>(month);
  stamp.day = static_cast<unsigned>(day);
  if (!text.empty() && text.front() == '.') {
    text.remove_prefix(1);
    std::size_t length = 0;
    while (length < text.size() && text[length] >= '0' && text[length] <= '9') ++length;
    stamp.fraction = text.substr(0, length);
    text.remove_prefix(length);
  }
  if (!with_offset) return text.empty();
  if (text.empty() || (text.front() != '+' && text.front() != '-')) return false;
  const int sign = text.front() == '-' ? -1 : 1;
  text.remove_prefix(1);
  int hours = 0, minutes = 0, seconds = 0;
  if (!read_int(text, 2, hours)) return false;
  if (!text.empty() && (!expect(text, ':') || !read_int(text, 2, minutes))) return false;
  if (!text.empty() && (!expect(text, ':') || !read_int(text, 2, seconds))) return false;
  if (!text.empty()) return false;
  // The sign covers the whole sum: "+05:30" gives 19800 and "-03:30" gives -12600.
  stamp.offset_seconds = sign * (hours * 3600 + minutes * 60 + seconds);
  return true;
}

// The instant in UTC as "YYYY-MM-DD HH:MM:SS[.fff] +0000", unquoted; false
// (nothing written) for a value that does not read or has no such form.
bool append_utc_stamp(std::string& out, std::string_view text) {
  ParsedStamp stamp;
  if (has_era_or_infinity(text) || !parse_stamp(text, true, stamp)) return false;
  using namespace std::chrono;
  const date::year_month_day ymd{date::year{stamp.year}, date::month{stamp.month}, date::day{stamp.day}};
  // Refuses days the calendar lacks, such as 30 February, before anything is written to `out`.
  if (!ymd.ok()) return false;
  date::year_month_day utc_day = ymd;
  int hour = stamp.hour, minute = stamp.minute, second = stamp.second;
  // A session in UTC sends the instant as it is written: no calendar work.
  if (stamp.offset_seconds != 0 || hour > 23 || minute > 59 || second > 59) {
    // "2024-01-01 01:30:00+05:30" less its 19800 seconds is 2023-12-31 20:00:00. Going through
    // seconds also carries a clock field past its range, so 23:59:60 becomes midnight of the next
    // day.
    const sys_seconds local = date::sys_days{ymd} + hours{hour} + minutes{minute} + seconds{second};
    const sys_seconds utc = local - seconds{stamp.offset_seconds};
    // floor rounds towards the past, so the clock part stays between 0 and 24 hours for instants
    // before 1970 too.
    const auto day_point = floor<date::days>(utc);
    utc_day = date::year_month_day{day_point};
    const date::hh_mm_ss<seconds> clock{utc - day_point};
    hour = static_cast<int>(clock.hours().count());
    minute = static_cast<int>(clock.minutes().count());
    second = static_cast<int>(clock.seconds().count());
  }
  // Digits and separators only, written directly: an export writes a
  // million of these.
  append_zero_padded(out, static_cast<int>(utc_day.year()), 4);
  // The letter pairs at 1, 4, 7, 10 and 13 are overwritten and the separators between them stay.
  // The append leaves out the closing NUL.
  char rest[] = "-MM-DD hh:mm:ss";
  put_two_digits(rest + 1, static_cast<int>(static_cast<unsigned>(utc_day.month())));
  put_two_digits(rest + 4, static_cast<int>(static_cast<unsigned>(utc_day.day())));
  put_two_digits(rest + 7, hour);
  put_two_digits(rest + 10, minute);
  put_two_digits(rest + 13, second);
  out.append(rest, sizeof rest - 1);
  // Offsets are whole seconds, so the fraction as parsed still holds after the shift to UTC.
  append_fraction(out, stamp.fraction);
  out.append(" +0000");
  return true;
}

// The stamp's text needs no escaping, so its JSON string is the text quoted;
// one with no such form (infinity, a year BC) shows as the server wrote it.
void append_timestamptz(std::string& out, std::string_view text) {
  out.push_back('"');
  if (append_utc_stamp(out, text)) {
    out.push_back('"');
  } else {
    // append_utc_stamp writes nothing when it fails, so the last character is the quote pushed
    // above. It goes because append_json_string adds its own.
    out.pop_back();
    core::append_json_string(out, text);
  }
}

// TIMESTAMP and TIME drop the fraction of a second; TIME wraps 24:00:00.
// Infinity and years BC show as the server wrote them.
void append_without_fraction(std::string& out, std::string_view text, bool time_of_day) {
  // Has to come before the cut at the point: "0044-03-15 12:00:00.5 BC" would lose its era along
  // with the fraction.
  if (has_era_or_infinity(text)) {
    core::append_json_string(out, text);
    return;
  }
  const std::string_view whole = text.substr(0, text.find('.'));
  if (time_of_day && whole.starts_with("24:")) {
    out += "\"00:00:00\"";
    return;
  }
  core::append_json_string(out, whole);
}

}  // namespace

void append_pg_value_json(std::string& out, Oid type, std::string_view text, Oid citext_type) {
  // citext comes from an extension, so its OID differs between databases and cannot be a case
  // label. 0 is no type's OID and stands for a database without it.
  if (citext_type != 0 && type == citext_type) {
    core::append_json_string(out, text);
    return;
  }
  switch (type) {
    case kText:
    case kVarchar:
    case kBpchar:
    case kName:
    case kUnknown:
    case kUuid:
      core::append_json_string(out, text);
      return;
    // A string even when short: 1.50 keeps its last zero, and no reader rounds a long value to a
    // double.
    case kNumeric:
      // Beyond an exact 28-digit decimal (NaN, infinities, more digits)
      // too, the server's text.
      core::append_json_string(out, text);
      return;
    case kInt8:
    case kInt4:
    case kInt2:
      // The server's digits, with a minus if there is one, are already a JSON number.
      out += text;
      return;
    case kFloat8:
    case kFloat4:
      // JSON has no number for NaN or the infinities, so these are written as strings.
      if (is_non_finite_number(text)) {
        core::append_json_string(out, text);
      } else if (type == kFloat8) {
        // Copied into a string first because strtod needs a closing NUL, which a view does not
        // promise.
        append_finite_double(out, std::strtod(std::string(text).c_str(), nullptr));
      } else {
        // Rounded to a float before it is widened, so that the value is the one a float4 holds:
        // 0.1 becomes about 0.100000001490116.
        append_finite_double(out, static_cast<double>(std::strtof(std::string(text).c_str(), nullptr)));
      }
      return;
    case kBool:
      out += text == "t" ? "true" : "false";
      return;
    case kJson:
    case kJsonb:
      // The fallback goes into the same `out`, so it counts on a refused document having left
      // nothing there.
      if (!append_json_document(out, text, kMaxJsonDepth)) core::append_json_string(out, text);
      return;
    case kTimestamptz:
      append_timestamptz(out, text);
      return;
    case kTimestamp:
    case kTime:
      append_without_fraction(out, text, type == kTime);
      return;
    case kDate:
      core::append_json_string(out, text);
      return;
    case kBytea: {
      // The hex form spends two characters on each byte after its prefix: \xdeadbeef has 10
      // characters, so (10 - 2) / 2 gives 4 bytes.
      const std::size_t size = text.starts_with("\\x") ? (text.size() - 2) / 2 : text.size();
      core::append_json_string(out, fmt::format("<binary {} bytes>", size));
      return;
    }
    default:
      // Types with no JSON form of their own (intervals, arrays, network
      // addresses, ranges, enumerations, ...) show as the server's text.
      core::append_json_string(out, text);
      return;
  }
}

namespace {

// Which value an export writes for a cell of `type` whose text is `text`.
ValueForm pg_value_form(Oid type, std::string_view text) {
  switch (type) {
    case kBool:
      return ValueForm::kBoolean;
    case kInt2:
    case kInt4:
    case kInt8:
      return ValueForm::kNumber;
    // Unlike the JSON way, numeric counts as a number here; the cell carries the server's digits
    // unchanged, so no precision is lost by it.
    case kNumeric:
    case kFloat4:
    case kFloat8:
      return is_non_finite_number(text) ? ValueForm::kNonFiniteNumber : ValueForm::kNumber;
    case kJson:
    case kJsonb:
      return ValueForm::kJsonDocument;
    case kBytea:
      return ValueForm::kBinary;
    case kDate:
      return ValueForm::kDate;
    case kTimestamp:
      return ValueForm::kTimestamp;
    case kTimestamptz:
      return ValueForm::kTimestampWithZone;
    // Times, UUIDs and citext end up here as well, which is why this function needs no citext OID.
    default:
      return ValueForm::kText;
  }
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_octal_digit(char c) { return c >= '0' && c <= '7'; }

}  // namespace

// The spellings PostgreSQL prints for float and numeric columns, compared with their exact case.
bool is_non_finite_number(std::string_view text) {
  return text == "NaN" || text == "Infinity" || text == "-Infinity";
}

// Reads both output forms of bytea, told apart by the \x prefix. On false, `bytes` may hold part
// of the value and must not be used. An empty text gives no bytes and true.
bool decode_pg_bytea(std::string_view text, std::string& bytes) {
  bytes.clear();
  if (text.starts_with("\\x")) {
    const std::string_view digits = text.substr(2);
    if (digits.size() % 2 != 0) return false;
    bytes.resize(digits.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const int high = hex_digit_value(digits[2 * i]);
      const int low = hex_digit_value(digits[2 * i + 1]);
      if (high < 0 || low < 0) return false;
      // "4a" gives 4 * 16 + 10 = 74, the letter J.
      bytes[i] = static_cast<char>(high * 16 + low);
    }
    return true;
  }
  // bytea_output = 'escape': "\\" for a backslash, "\ooo" for other bytes
  // that are not printable, every other byte as it is.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      bytes.push_back(text[i]);
    } else if (i + 1 < text.size() && text[i + 1] == '\\') {
      bytes.push_back('\\');
      // Steps over the second backslash; the loop's own step passes the first.
      ++i;
    } else if (i + 3 < text.size() && is_octal_digit(text[i + 1]) && is_octal_digit(text[i + 2]) &&
               is_octal_digit(text[i + 3]) && text[i + 1] <= '3') {
      // "\101" gives 64 + 0 + 1 = 65, the letter A. A first digit of at most 3 keeps the value
      // within a byte, as "\377" is 255.
      bytes.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0')));
      i += 3;
    } else {
      return false;
    }
  }
  return true;
}

// The cast gives null for a sink that takes JSON rows. The feed keeps pointing at the caller's
// sink, so the sink must outlive it.
PgRowFeed::PgRowFeed(RowSink& sink, Oid citext_type)
    : sink_(sink), value_sink_(dynamic_cast<ValueRowSink*>(&sink)), citext_type_(citext_type) {}

void PgRowFeed::feed(const PGresult* result, int row) {
  // Counted before the row is read, so an error names rows from 1. The count runs on over several
  // results when one feed reads them all.
  ++rows_fed_;
  if (value_sink_ != nullptr) {
    feed_values(result, row);
  } else {
    sink_.on_row(pg_result_row_to_json(result, row, citext_type_));
  }
}

void PgRowFeed::feed_values(const PGresult* result, int row) {
  const auto width = static_cast<std::size_t>(PQnfields(result));
  cells_.resize(width);
  // Must be done before the loop: cells hold views into these strings, and growing the vector
  // midway could move them. It never shrinks, so the buffers are reused from row to row.
  if (bytes_.size() < width) bytes_.resize(width);
  for (std::size_t column = 0; column < width; ++column) {
    const int index = static_cast<int>(column);
    if (PQgetisnull(result, row, index) != 0) {
      // Resets the cell, which may still hold a value from the row before.
      cells_[column] = ValueCell{};
      continue;
    }
    const Oid type = PQftype(result, index);
    const std::string_view text(PQgetvalue(result, row, index),
                                static_cast<std::size_t>(PQgetlength(result, row, index)));
    const ValueForm form = pg_value_form(type, text);
    if (form != ValueForm::kBinary) {
      // The view points into `result`, so nothing is copied, and the result must stay alive until
      // the sink has returned.
      cells_[column] = ValueCell{.form = form, .text = text};
      continue;
    }
    if (!decode_pg_bytea(text, bytes_[column])) {
      throw value_read_error(PQfname(result, index), rows_fed_, "its bytea text does not read as bytes");
    }
    cells_[column] = ValueCell{.form = form, .text = bytes_[column]};
  }
  // The sink has to copy what it wants to keep: the next row overwrites the cells and the decoded
  // bytes.
  value_sink_->on_value_row(cells_);
}

std::vector<core::RawJson> pg_result_row_to_json(const PGresult* result, int row, Oid citext_type) {
  std::vector<core::RawJson> cells;
  const int width = PQnfields(result);
  for (int column = 0; column < width; ++column) {
    core::RawJson cell{.text = {}};
    // Tested first since libpq gives an empty string for NULL, which would otherwise show as an
    // empty text or as no JSON at all for an integer.
    if (PQgetisnull(result, row, column) != 0) {
      cell.text = "null";
    } else {
      append_pg_value_json(cell.text, PQftype(result, column),
                           std::string_view(PQgetvalue(result, row, column),
                                            static_cast<std::size_t>(PQgetlength(result, row, column))),
                           citext_type);
    }
    cells.push_back(std::move(cell));
  }
  return cells;
}

}  // namespace quorvel::db::postgres
