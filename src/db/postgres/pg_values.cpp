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
// infinities, more than 28 significant digits) are null.
void append_numeric(std::string& out, std::string_view text) {
  if (text.empty() || text.find_first_not_of("+-0123456789.") != std::string_view::npos) {
    out += "null";
    return;
  }
  std::string_view digits = text;
  if (digits.front() == '-' || digits.front() == '+') digits.remove_prefix(1);
  const auto point = digits.find('.');
  std::string_view whole = digits.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view{} : digits.substr(point + 1);
  while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
  if (whole.size() + fraction.size() > 28) {
    out += "null";
    return;
  }
  core::append_json_string(out, text);
}

// "%.f": the fraction in 3, 6 or 9 digits, the fewest that are exact; nothing
// for zero.
std::string fraction_text(std::string_view digits) {
  while (!digits.empty() && digits.back() == '0') digits.remove_suffix(1);
  if (digits.empty()) return {};
  std::string padded(digits);
  const std::size_t width = padded.size() <= 3 ? 3 : padded.size() <= 6 ? 6 : 9;
  padded.resize(width, '0');
  return "." + padded;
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
  std::string fraction{};  // digits after the point
  int offset_seconds = 0;
};

bool read_int(std::string_view& text, std::size_t count, int& value) {
  if (text.size() < count) return false;
  const auto result = std::from_chars(text.data(), text.data() + count, value);
  if (result.ec != std::errc() || result.ptr != text.data() + count) return false;
  text.remove_prefix(count);
  return true;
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
    while (!text.empty() && text.front() >= '0' && text.front() <= '9') {
      stamp.fraction.push_back(text.front());
      text.remove_prefix(1);
    }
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

void append_timestamptz(std::string& out, std::string_view text) {
  ParsedStamp stamp;
  if (has_era_or_infinity(text) || !parse_stamp(text, true, stamp)) {
    out += "null";
    return;
  }
  using namespace std::chrono;
  const date::year_month_day ymd{date::year{stamp.year}, date::month{stamp.month}, date::day{stamp.day}};
  if (!ymd.ok()) {
    out += "null";
    return;
  }
  const sys_seconds local = date::sys_days{ymd} + hours{stamp.hour} + minutes{stamp.minute} + seconds{stamp.second};
  const sys_seconds utc = local - seconds{stamp.offset_seconds};
  const auto day_point = floor<date::days>(utc);
  const date::year_month_day utc_day{day_point};
  const date::hh_mm_ss<seconds> clock{utc - day_point};
  // Digits and separators only: the JSON string needs no escaping, and an
  // export writes a million of these.
  out.push_back('"');
  append_zero_padded(out, static_cast<int>(utc_day.year()), 4);
  out.push_back('-');
  append_zero_padded(out, static_cast<int>(static_cast<unsigned>(utc_day.month())), 2);
  out.push_back('-');
  append_zero_padded(out, static_cast<int>(static_cast<unsigned>(utc_day.day())), 2);
  out.push_back(' ');
  append_zero_padded(out, static_cast<int>(clock.hours().count()), 2);
  out.push_back(':');
  append_zero_padded(out, static_cast<int>(clock.minutes().count()), 2);
  out.push_back(':');
  append_zero_padded(out, static_cast<int>(clock.seconds().count()), 2);
  out.append(fraction_text(stamp.fraction));
  out.append(" +0000\"");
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
      // A string in valid UTF-8 and an integer are their own text; anything
      // else goes through its JSON form, so the text is the same either way.
      if ((is_pg_string_type(type, citext_type_) && core::is_valid_utf8(text)) || type == kInt4 || type == kInt8 ||
          type == kInt2) {
        texts_.append(text);
      } else {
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
