/*
 * Converts a workbook cell to the text stored in the source table, or to no value. cell_to_text
 * chooses by the cell's kind and passes floats to float_text and date serials to serial_date_text;
 * the functions share no state.
 */
#include "import_files/workbook_cell.hpp"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cmath>

#include "core/unicode_text.hpp"

namespace quorvel::import_files {
namespace {

constexpr double kWholeNumberLimit = 1e15;
constexpr double kMillisecondsPerDay = 86'400'000.0;
constexpr double kDaysFrom1900To1904 = 1462;
constexpr double kFirstSerialAfterLeapDay = 60;

}  // namespace

std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Below this limit the cast to a 64-bit integer is exact, so 2.0 becomes "2".
  if (value == std::trunc(value) && std::fabs(value) < kWholeNumberLimit) {
    return std::to_string(static_cast<std::int64_t>(value));
  }
  // Shortest round-trip digits in fixed notation: 1.5e20 has all 21 digits.
  char buffer[400];
  // The longest fixed form of a double, a tiny fraction with its leading zeros, is under 400
  // characters, so the buffer always suffices.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

std::optional<std::string> serial_date_text(double serial, bool date_1904) {
  if (!std::isfinite(serial)) return std::nullopt;
  double day_count = serial;
  if (date_1904) day_count += kDaysFrom1900To1904;
  const bool time_of_day_alone = day_count >= 0 && day_count < 1;
  // Serial 59 becomes 60 days after 1899-12-30, which is 1900-02-28; serial 61 is unchanged and
  // gives 1900-03-01. The 1904 shift comes first, so this test sees the shifted count.
  if (day_count < kFirstSerialAfterLeapDay && !time_of_day_alone) day_count += 1;
  const double total_ms = std::round(day_count * kMillisecondsPerDay);
  // About 12,700 years either way: far enough to hold 0000-9999 from 1899,
  // near enough that the integer arithmetic below cannot overflow.
  if (std::fabs(total_ms) > 4e14) return std::nullopt;
  using namespace std::chrono;
  const sys_time<milliseconds> epoch = sys_days{year{1899} / December / 30};
  const sys_time<milliseconds> moment = epoch + milliseconds{static_cast<std::int64_t>(total_ms)};
  // floor rounds towards the past, so moments before 1970 still get a time of day that is not
  // negative.
  const sys_days day = floor<days>(moment);
  const year_month_day date{day};
  const int year_number = static_cast<int>(date.year());
  if (year_number < 0 || year_number > 9999) return std::nullopt;
  const hh_mm_ss<milliseconds> time{moment - day};
  const std::string date_text = fmt::format("{:04}-{:02}-{:02}", year_number, static_cast<unsigned>(date.month()),
                                            static_cast<unsigned>(date.day()));
  // Midnight gives the date alone: 45292 is "2024-01-01", while 45292.75 is "2024-01-01 18:00:00".
  if (time.to_duration().count() == 0) return date_text;
  return fmt::format("{} {:02}:{:02}:{:02}", date_text, time.hours().count(), time.minutes().count(),
                     time.seconds().count());
}

std::optional<std::string> cell_to_text(const WorkbookCell& cell) {
  switch (cell.kind) {
    case CellKind::kInteger: return std::to_string(cell.integer);
    case CellKind::kFloat: return float_text(cell.number);
    case CellKind::kText: {
      const std::string_view trimmed = core::trim_unicode_white_space(cell.text);
      if (trimmed.empty()) return std::nullopt;
      return std::string(trimmed);
    }
    case CellKind::kBoolean: return cell.boolean ? "true" : "false";
    case CellKind::kDateTime: return serial_date_text(cell.number, cell.date_1904);
    case CellKind::kIsoDateTime:
    case CellKind::kIsoDuration: return std::string(cell.text);
    case CellKind::kError:
    case CellKind::kEmpty: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace quorvel::import_files
