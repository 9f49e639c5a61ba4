#include "db/postgres/pg_values.hpp"

#include <date/date.h>
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/json_text.hpp"
#include "core/utf8_check.hpp"
#include "db/values/cell_text.hpp"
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

// NUMERIC as exact decimal text, as the server wrote it: its fraction digits
// are the value's display scale, so a zero keeps them too ("0.00"), as psql
// and COPY show it. Values an exact 28-digit decimal cannot hold (NaN,
// infinities, more than 28 significant digits) have no such text.
bool is_exact_decimal(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if ((c < '0' || c > '9') && c != '.' && c != '-' && c != '+') return false;
  }
  std::string_view digits = text;
  if (digits.front() == '-' || digits.front() == '+') digits.remove_prefix(1);
  const auto point = digits.find('.');
  std::string_view whole = digits.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view{} : digits.substr(point + 1);
  while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
  return whole.size() + fraction.size() <= 28;
}

void append_numeric(std::string& out, std::string_view text) {
  if (!is_exact_decimal(text)) {
    out += "null";
    return;
  }
  core::append_json_string(out, text);
}

// "%.f": the fraction in 3, 6 or 9 digits, the fewest that are exact; nothing
// for zero.
void append_fraction(std::string& out, std::string_view digits) {
  while (!digits.empty() && digits.back() == '0') digits.remove_suffix(1);
  if (digits.empty()) return;
  const std::size_t width = digits.size() <= 3 ? 3 : digits.size() <= 6 ? 6 : 9;
  out.push_back('.');
  out.append(digits);
  if (digits.size() < width) out.append(width - digits.size(), '0');
}

// `value` (not negative) in decimal, zero-padded to `width` digits.
void append_zero_padded(std::string& out, int value, std::size_t width) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  const auto length = static_cast<std::size_t>(end - digits);
  if (length < width) out.append(width - length, '0');
  out.append(digits, length);
}

struct ParsedStamp {
  int year = 0;
  unsigned month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  std::string_view fraction{};  // digits after the point, a view of the parsed text
  int offset_seconds = 0;
};

// `count` decimal digits, no sign: the fields of a time stamp.
bool read_int(std::string_view& text, std::size_t count, int& value) {
  if (text.size() < count || count > 9) return false;
  int result = 0;
  for (std::size_t i = 0; i < count; ++i) {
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

bool expect(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

// "YYYY-MM-DD HH:MM:SS[.f][+HH[:MM[:SS]]]" as PostgreSQL's ISO style prints it.
bool parse_stamp(std::string_view text, bool with_offset, ParsedStamp& stamp) {
  const auto dash = text.find('-', 1);
  if (dash == std::string_view::npos || dash < 4) return false;
  int month = 0, day = 0;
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
  if (!ymd.ok()) return false;
  date::year_month_day utc_day = ymd;
  int hour = stamp.hour, minute = stamp.minute, second = stamp.second;
  // A session in UTC sends the instant as it is written: no calendar work.
  if (stamp.offset_seconds != 0 || hour > 23 || minute > 59 || second > 59) {
    const sys_seconds local = date::sys_days{ymd} + hours{hour} + minutes{minute} + seconds{second};
    const sys_seconds utc = local - seconds{stamp.offset_seconds};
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
  char rest[] = "-MM-DD hh:mm:ss";
  put_two_digits(rest + 1, static_cast<int>(static_cast<unsigned>(utc_day.month())));
  put_two_digits(rest + 4, static_cast<int>(static_cast<unsigned>(utc_day.day())));
  put_two_digits(rest + 7, hour);
  put_two_digits(rest + 10, minute);
  put_two_digits(rest + 13, second);
  out.append(rest, sizeof rest - 1);
  append_fraction(out, stamp.fraction);
  out.append(" +0000");
  return true;
}

// The stamp's text needs no escaping, so its JSON string is the text quoted.
void append_timestamptz(std::string& out, std::string_view text) {
  out.push_back('"');
  if (append_utc_stamp(out, text)) {
    out.push_back('"');
  } else {
    out.pop_back();
    out += "null";
  }
}

// TIMESTAMP and TIME drop the fraction of a second; TIME wraps 24:00:00.
void append_without_fraction(std::string& out, std::string_view text, bool time_of_day) {
  if (has_era_or_infinity(text)) {
    out += "null";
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
    case kNumeric:
      append_numeric(out, text);
      return;
    case kInt8:
    case kInt4:
    case kInt2:
      out += text;
      return;
    case kFloat8:
      append_finite_double(out, std::strtod(std::string(text).c_str(), nullptr));
      return;
    case kFloat4:
      append_finite_double(out, static_cast<double>(std::strtof(std::string(text).c_str(), nullptr)));
      return;
    case kBool:
      out += text == "t" ? "true" : "false";
      return;
    case kJson:
    case kJsonb:
      if (!append_json_document(out, text, kMaxJsonDepth)) out += "null";
      return;
    case kTimestamptz:
      append_timestamptz(out, text);
      return;
    case kTimestamp:
    case kTime:
      append_without_fraction(out, text, type == kTime);
      return;
    case kDate:
      if (has_era_or_infinity(text)) out += "null";
      else core::append_json_string(out, text);
      return;
    case kBytea: {
      const std::size_t size = text.starts_with("\\x") ? (text.size() - 2) / 2 : text.size();
      core::append_json_string(out, fmt::format("<binary {} bytes>", size));
      return;
    }
    default:
      out += "null";
      return;
  }
}

namespace {

// Types whose JSON form is the server's text as a JSON string.
bool is_pg_string_type(Oid type, Oid citext_type) {
  return type == kText || type == kVarchar || type == kBpchar || type == kName || type == kUnknown ||
         type == kUuid || (citext_type != 0 && type == citext_type);
}

// The export text of a cell of a type that has one besides its JSON form
// (the same text db::append_export_cell_text makes of that form): strings in
// valid UTF-8 and integers are their own text; booleans, exact decimals and
// zoned time stamps are written directly, and one that has no such form is
// an empty field, as its JSON null is. False, with nothing written, for the
// other types.
bool append_direct_text(std::string& out, Oid type, std::string_view text, Oid citext_type) {
  switch (type) {
    case kInt2:
    case kInt4:
    case kInt8:
      out.append(text);
      return true;
    case kBool:
      out.append(text == "t" ? "true" : "false");
      return true;
    case kNumeric:
      if (is_exact_decimal(text)) out.append(text);
      return true;
    case kTimestamptz:
      append_utc_stamp(out, text);
      return true;
    default:
      if (!is_pg_string_type(type, citext_type) || !core::is_valid_utf8(text)) return false;
      out.append(text);
      return true;
  }
}

}  // namespace

PgRowFeed::PgRowFeed(RowSink& sink, Oid citext_type)
    : sink_(sink), text_sink_(dynamic_cast<TextRowSink*>(&sink)), citext_type_(citext_type) {}

void PgRowFeed::feed(const PGresult* result, int row) {
  if (text_sink_ != nullptr) {
    feed_text(result, row);
  } else {
    sink_.on_row(pg_result_row_to_json(result, row, citext_type_));
  }
}

void PgRowFeed::feed_text(const PGresult* result, int row) {
  texts_.clear();
  ends_.clear();
  const int width = PQnfields(result);
  for (int column = 0; column < width; ++column) {
    if (PQgetisnull(result, row, column) == 0) {
      const Oid type = PQftype(result, column);
      const std::string_view text(PQgetvalue(result, row, column),
                                  static_cast<std::size_t>(PQgetlength(result, row, column)));
      // Anything without a direct text goes through its JSON form, so the
      // text is the same either way.
      if (!append_direct_text(texts_, type, text, citext_type_)) {
        json_.clear();
        append_pg_value_json(json_, type, text, citext_type_);
        append_export_cell_text(texts_, json_);
      }
    }
    ends_.push_back(texts_.size());
  }
  cells_.clear();
  std::size_t start = 0;
  for (const std::size_t end : ends_) {
    cells_.emplace_back(texts_.data() + start, end - start);
    start = end;
  }
  text_sink_->on_text_row(cells_);
}

std::vector<core::RawJson> pg_result_row_to_json(const PGresult* result, int row, Oid citext_type) {
  std::vector<core::RawJson> cells;
  const int width = PQnfields(result);
  for (int column = 0; column < width; ++column) {
    core::RawJson cell{.text = {}};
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
