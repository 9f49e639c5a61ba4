/*
 * Writes the calendar part of a prompt from the request's date, time, zone and offset, so that the
 * model copies finished ranges instead of working them out. append_user_calendar drives the rest:
 * calendar_days parses the local date and derives the period starts, append_bounds turns them into
 * literals for the engine, and append_clock_section adds the rules for durations. The prompt is
 * both appended to and searched for marker texts, so each step depends on what already stands in
 * it.
 */
#include "ai/prompt/user_calendar.hpp"

#include <fmt/format.h>

#include <array>

#include "ai/chat/chat_request.hpp"
#include "ai/prompt/engine_notes.hpp"
#include "core/unicode_text.hpp"

namespace quorvel::ai {

// A constexpr at namespace scope has internal linkage unless declared otherwise; the extern
// declaration in the header makes this one visible to other files, so that include must stay.
// append_user_calendar searches for the whole text, so a copy that differs by one character counts
// as absent.
constexpr std::string_view kRelativeTimeRules =
    R"~(Relative time (from the injected calendar bounds; honor the user's grain — never substitute last 12 months):
hoy/today = Today only; ayer/yesterday = previous calendar day.
esta semana/this week = current calendar week Monday through Today; semana pasada/last week = previous Monday–Sunday.
este mes/this month = this calendar month through Today; último mes/el mes pasado/last month = previous calendar month (not last 12 months, not rolling 30 days).
este año/this year = 1 Jan through Today; año pasado/last year = previous calendar year.
últimos N / last N = rolling N ending Today.
Comparable window = the immediately previous period of THE SAME grain (this week vs last week — not vs last month). Slice peak/pattern INSIDE the asked window (hour, weekday, product) — a week/day question must not become a monthly series.)~";

namespace {

using namespace std::chrono;

// Ends with a blank: the engine's grouping functions follow.
constexpr std::string_view kDateFilterRules =
    R"~(Apply a date filter only when the user asked for a time window. Otherwise do not add one.
These bounds are ISO days in the user's configured IANA timezone (any region) — not a country, not the database server clock.
Read the chosen column's type from ## Schema (describe_table if the type is missing). Match the predicate to that type; do not guess from the name:
date (date-only; not Oracle DATE): col >= start AND col < end, or col = start for a single day.
datetime / timestamp / Oracle DATE: always col >= start AND col < end — never col = start (that is midnight only).
timestamptz / timetz: same half-open range, with start/end as midnight in Timezone above (AT TIME ZONE / equivalent) — not UTC midnight unless Timezone is UTC.
If the type is unknown, use the half-open range (safe for every temporal type). Never DATE(col)= or CAST(col AS DATE)=. Never CURDATE()/CURRENT_DATE/SYSDATE/GETDATE() for these windows.
Grouping/truncation: use )~";

// Opens with "Durations (", not with the text of kDurationsMarker, so writing it does not stop the
// clock section from being added afterwards.
constexpr std::string_view kDurationsNote =
    R"~(  Durations (how long ago, how long open, time since) are computed in SQL against the engine's current time and the same clock as the column — never by hand from a guessed hour. "Today so far" against yesterday or last week is cut at Now on both sides.
)~";

constexpr std::string_view kClockRules = R"~(
  timestamptz / datetimeoffset / TIMESTAMP WITH TIME ZONE (and MySQL TIMESTAMP) are instants. timestamp / datetime / datetime2 / Oracle DATE carry no zone: they read whichever clock wrote them.
Subtract or compare only values on one clock. A zone-less column against NOW()/CURRENT_TIMESTAMP/SYSDATE or an instant: first make it an instant on the clock it was written on (AT TIME ZONE / CONVERT_TZ / FROM_TZ / TODATETIMEOFFSET). That clock comes from ## How to count, ## Business rules or the user — never guessed; when nothing settles it, the answer says which clock the figure assumes.
Two zone-less columns written by the same system subtract directly.
)~";

constexpr std::string_view kUserZoneClockNote =
    R"~( — NOW(), and the hour or day of an instant, are already the user's. A zone-less column is not moved by it.
)~";

constexpr std::string_view kDateColumnRule = R"~(
Pick the temporal column that matches the asked event (name/comment in ## Schema) and filter it with the predicate for its listed type. If none is listed, call describe_table — never invent created_at, order_date, or *_at.
)~";

// Must stay a word-for-word piece of kDateFilterRules: append_user_calendar takes its presence as
// the sign that the rules are already in the prompt.
constexpr std::string_view kDateFilterMarker = "Apply a date filter only when the user asked";
// Must match the heading that append_clock_section writes, or the check for an existing section
// would miss it.
constexpr std::string_view kDurationsMarker = "Durations and times of day:";
constexpr std::string_view kDateColumnMarker = "Date column: pick the temporal column";

bool contains(std::string_view prompt, std::string_view marker) {
  return prompt.find(marker) != std::string_view::npos;
}

// Reads 1 to `max_digits` decimal digits at `pos`; none when there are none.
std::optional<int> read_number(std::string_view text, std::size_t& pos, std::size_t max_digits) {
  // The digit limit keeps the value small, at most 9999 for four digits, so it cannot overflow.
  // Digits beyond the limit stay unread at `pos`, where the caller's next check refuses them.
  int value = 0;
  std::size_t digits = 0;
  while (pos < text.size() && digits < max_digits && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos] - '0');
    ++pos;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return value;
}

std::optional<year_month_day> parse_iso_date(std::string_view text) {
  std::size_t pos = 0;
  const auto y = read_number(text, pos, 4);
  // The `pos++` inside the test steps over the dash and relies on the bounds check before it.
  // "2024-3-5" passes, while "20245-1-1" fails at the fifth digit.
  if (!y || pos >= text.size() || text[pos++] != '-') return std::nullopt;
  const auto m = read_number(text, pos, 2);
  if (!m || pos >= text.size() || text[pos++] != '-') return std::nullopt;
  const auto d = read_number(text, pos, 2);
  if (!d || pos != text.size()) return std::nullopt;
  const year_month_day day{year{*y}, month{static_cast<unsigned>(*m)}, std::chrono::day{static_cast<unsigned>(*d)}};
  // Three well-formed numbers can still name no real day: 2023-02-29 gets this far and is refused.
  if (!day.ok()) return std::nullopt;
  return day;
}

bool in_supported_range(const year_month_day& day) { return day.year() >= year{1} && day.year() <= year{9999}; }

// year_month_day has no day arithmetic, so the sum goes through a day count, which carries over
// months and years: 2024-02-28 plus 2 is 2024-03-01.
year_month_day add_days(const year_month_day& day, int count) { return year_month_day{sys_days{day} + days{count}}; }

// Whether the user's zone is set on the connection for the assistant's reads.
bool reads_run_in_user_zone(const AiChatRequest& request) {
  const bool dashboards = request.usage_feature && *request.usage_feature == "dashboards";
  const std::string_view db = request.db_type;
  return request.tool_set.has_value() && !dashboards &&
         (db == "mysql" || db == "mariadb" || db == "postgres" || db == "postgresql");
}

void append_bound_line(std::string& prompt, std::string_view label, std::string_view start, std::string_view end) {
  prompt.append("  ").append(label).append(": col >= ").append(start).append(" AND col < ").append(end).append("\n");
}

void append_bounds(std::string& prompt, const CalendarDays& days, std::string_view db_type) {
  const auto literal = [&](const year_month_day& day) { return date_literal(db_type, iso_date(day)); };
  struct Bound {
    std::string_view label;
    const year_month_day& start;
    const year_month_day& end;
  };
  // Each end is exclusive, so neighbouring periods share a boundary without overlapping: yesterday
  // ends where today starts. Periods that run through today end at tomorrow, which keeps all of
  // today's hours in. For 2024-05-15, this week runs from 2024-05-13 to before 2024-05-16, and
  // last month from 2024-04-01 to before 2024-05-01.
  const std::array<Bound, 8> bounds = {{
      {"today", days.today, days.tomorrow},
      {"yesterday", days.yesterday, days.today},
      {"this week (Mon–Today)", days.week_start, days.tomorrow},
      {"last week", days.last_week_start, days.week_start},
      {"this month through Today", days.month_start, days.tomorrow},
      {"last month", days.last_month_start, days.month_start},
      {"this year through Today", days.year_start, days.tomorrow},
      {"last year", days.last_year_start, days.year_start},
  }};
  prompt += "Bounds (copy the range; substitute the real column):\n";
  for (const Bound& bound : bounds) append_bound_line(prompt, bound.label, literal(bound.start), literal(bound.end));
  prompt.append("  last N days ending Today: col >= Today minus N days AND col < ")
      .append(literal(days.tomorrow))
      .append(".\n");
}

void append_clock_section(std::string& prompt, const AiChatRequest& request, std::string_view zone) {
  prompt.append("Durations and times of day:").append(kClockRules);
  prompt.append("  Hours between a and b: ")
      .append(hours_between_expression(request.db_type))
      .append(" — never the difference of their hour parts.\n");
  prompt += "  Session clock: ";
  if (reads_run_in_user_zone(request)) {
    prompt.append("reads run on ").append(zone).append(kUserZoneClockNote);
  } else {
    prompt.append("reads run on the server's clock, not on ")
        .append(zone)
        .append(" — convert an instant to ")
        .append(zone)
        .append(" before taking its hour or its day.\n");
  }
}

}  // namespace

std::optional<CalendarDays> calendar_days(std::string_view local_date) {
  const auto today = parse_iso_date(local_date);
  if (!today) return std::nullopt;
  // Subtracting weekdays counts modulo seven, from 0 for Monday to 6 for Sunday, so the result is
  // never after today. Wednesday 2024-05-15 goes back 2 days and Sunday 2024-05-19 goes back 6,
  // both to 2024-05-13.
  const year_month_day week_start{sys_days{*today} - (weekday{sys_days{*today}} - Monday)};
  const year_month_day month_start{today->year() / today->month() / 1};
  // The month is taken off before a day is attached, so the 31st cannot lead to a date that does
  // not exist, and January steps into the year before: 2024-01-31 gives 2023-12-01.
  const year_month_day last_month_start{(today->year() / today->month() - months{1}) / 1};
  CalendarDays days{
      .today = *today,
      .tomorrow = add_days(*today, 1),
      .yesterday = add_days(*today, -1),
      .week_start = week_start,
      .last_week_start = add_days(week_start, -7),
      .month_start = month_start,
      .last_month_start = last_month_start,
      .year_start = year_month_day{today->year() / January / 1},
      .last_year_start = year_month_day{(today->year() - years{1}) / January / 1},
  };
  // A valid date can still have a derived day outside the range: for 9999-12-31 tomorrow is in
  // year 10000, and for a day in year 1 last year starts in year 0. One such day discards the
  // whole result, so append_bounds needs no check of its own.
  for (const year_month_day& day : {days.today, days.tomorrow, days.yesterday, days.week_start, days.last_week_start,
                                    days.month_start, days.last_month_start, days.year_start, days.last_year_start}) {
    if (!in_supported_range(day)) return std::nullopt;
  }
  return days;
}

std::string iso_date(const year_month_day& day) {
  // Padding makes the text uniform however the input was written: a local date of "2024-3-5" comes
  // out as "2024-03-05".
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                     static_cast<unsigned>(day.day()));
}

void append_date_filter_rules(std::string& prompt, std::string_view db_type) {
  prompt.append(kDateFilterRules)
      .append(date_grouping_functions(db_type))
      .append(" on the column; filter bounds are the literals below.\n");
}

void append_user_calendar(std::string& prompt, const AiChatRequest& request) {
  const std::string_view zone = core::trim_unicode_white_space(request.timezone);
  const std::string_view local_date = core::trim_unicode_white_space(request.local_date);
  // A time or an offset alone does not bring up the section; the prompt then stays as it was.
  if (zone.empty() && local_date.empty()) return;

  prompt += "\n## User calendar\n";
  if (!zone.empty()) prompt.append("Timezone: ").append(zone).append(".\n");

  if (const auto days = calendar_days(local_date)) {
    prompt.append("Today: ").append(iso_date(days->today)).append(".\n");
    const std::string_view time = core::trim_unicode_white_space(request.local_time);
    if (!time.empty()) {
      prompt.append("Now: ").append(time);
      const std::string_view offset = core::trim_unicode_white_space(request.utc_offset);
      if (!offset.empty()) prompt.append(" (UTC").append(offset).append(")");
      prompt.append(".\n").append(kDurationsNote);
    }
    // The rules end by pointing at the literals below, so they come before the bounds. The bounds
    // depend on the day and are written even when the rules are already there.
    if (!contains(prompt, kDateFilterMarker)) append_date_filter_rules(prompt, request.db_type);
    append_bounds(prompt, *days, request.db_type);
  } else if (!local_date.empty()) {
    // The date did not give usable days, for example "2024-02-30": its text is passed on as it is,
    // with the filter rules but without ranges.
    prompt.append("Today: ").append(local_date).append(".\n");
    if (!contains(prompt, kDateFilterMarker)) append_date_filter_rules(prompt, request.db_type);
  }

  if (!zone.empty() && !contains(prompt, kDurationsMarker)) append_clock_section(prompt, request, zone);

  prompt += "Relative dates: resolve from these bounds — do not ask. ";
  if (!contains(prompt, kRelativeTimeRules)) prompt += kRelativeTimeRules;
  // The relative-time rules have no final line feed. Either branch supplies it, since
  // kDateColumnRule starts with one.
  if (contains(prompt, kDateColumnMarker)) {
    prompt += "\n";
  } else {
    prompt += kDateColumnRule;
  }
}

}  // namespace quorvel::ai
