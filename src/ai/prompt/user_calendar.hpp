#pragma once
// The "## User calendar" section of the system prompt: the user's zone,
// today and now, ready-made half-open bound literals for the usual periods,
// the rules for durations and clocks, and how relative dates resolve. Every
// date comes from the request's `localDate` through the civil calendar;
// neither the machine's clock nor its zone is ever read.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::ai {

struct AiChatRequest;

// The days that the bounds are built from, all derived from one local date.
struct CalendarDays {
  std::chrono::year_month_day today{};
  std::chrono::year_month_day tomorrow{};
  std::chrono::year_month_day yesterday{};
  std::chrono::year_month_day week_start{};       // the Monday on or before today
  std::chrono::year_month_day last_week_start{};  // that Monday minus seven days
  std::chrono::year_month_day month_start{};
  std::chrono::year_month_day last_month_start{};
  std::chrono::year_month_day year_start{};
  std::chrono::year_month_day last_year_start{};
  bool operator==(const CalendarDays&) const = default;
};

// The days of `local_date` when it reads as a whole "%Y-%m-%d" date (year of
// up to four digits, month and day of one or two) that exists, and every
// derived day lies in the years 1 to 9999; otherwise none. Never throws.
std::optional<CalendarDays> calendar_days(std::string_view local_date);

// `day` as "YYYY-MM-DD".
std::string iso_date(const std::chrono::year_month_day& day);

// Appends the eight date-filter rule lines, the engine's grouping functions
// and " on the column; filter bounds are the literals below.\n".
void append_date_filter_rules(std::string& prompt, std::string_view db_type);

// Appends the user-calendar section when the trimmed `timezone` or
// `localDate` is not blank. Parts already present in `prompt` (date-filter
// rules, the durations section, the relative-time rules, a date-column rule)
// are not repeated. A local date that does not parse gets a Today line that
// repeats it, and no bounds.
void append_user_calendar(std::string& prompt, const AiChatRequest& request);

// The relative-time rules (seven lines, no final line feed); the grounding
// block of a regular turn embeds the same text.
extern const std::string_view kRelativeTimeRules;

}  // namespace quorvel::ai
