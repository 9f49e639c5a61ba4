/*
 * Checks the calendar section that gives the model the user's dates, clock and time zone.
 * calendar_days turns a local date into period starts, and append_user_calendar writes them as
 * half-open ranges in the engine's literal style. Which parts appear depends on the request fields
 * that are filled in, on the engine, and on what the prompt already contains. Most tests therefore
 * look for single lines, present or absent, in the appended text.
 */
#include "ai/prompt/user_calendar.hpp"

#include <gtest/gtest.h>

#include "ai/chat/chat_request.hpp"

namespace quorvel::ai {
// Named after the file: a unity build compiles the program's test files
// together, where helpers of the same name would collide.
namespace user_calendar_test {

// Takes the prompt by value, so the caller's string stays as it was and its length can later be
// used to cut out the added part.
std::string calendar_of(AiChatRequest request, std::string prompt = "") {
  append_user_calendar(prompt, request);
  return prompt;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

TEST(UserCalendar, BoundsFollowTheLocalDate) {
  struct Case {
    std::string_view date;
    // The week, month and year fields hold the first day of their period, with weeks starting on
    // Monday. A past period needs no end of its own, as it ends where the current one starts.
    std::string_view tomorrow, yesterday, week, last_week, month, last_month, year, last_year;
  };
  // The dates sit on boundaries. From the leap day 2024-02-29, tomorrow is March 1 and the week
  // starts on Monday the 26th. From 2024-12-31, tomorrow is already in 2025 while the year start
  // stays at 2024-01-01.
  for (const Case& c : std::initializer_list<Case>{
           // A Thursday.
           {"2024-03-14", "2024-03-15", "2024-03-13", "2024-03-11", "2024-03-04", "2024-03-01", "2024-02-01",
            "2024-01-01", "2023-01-01"},
           // A Monday in January: the week starts today, last month is last year's December.
           {"2024-01-08", "2024-01-09", "2024-01-07", "2024-01-08", "2024-01-01", "2024-01-01", "2023-12-01",
            "2024-01-01", "2023-01-01"},
           {"2024-02-29", "2024-03-01", "2024-02-28", "2024-02-26", "2024-02-19", "2024-02-01", "2024-01-01",
            "2024-01-01", "2023-01-01"},
           {"2024-12-31", "2025-01-01", "2024-12-30", "2024-12-30", "2024-12-23", "2024-12-01", "2024-11-01",
            "2024-01-01", "2023-01-01"},
           // A Sunday belongs to the week that began six days before.
           {"2024-03-17", "2024-03-18", "2024-03-16", "2024-03-11", "2024-03-04", "2024-03-01", "2024-02-01",
            "2024-01-01", "2023-01-01"},
       }) {
    SCOPED_TRACE(c.date);
    const auto days = calendar_days(c.date);
    // Stops the test when the date was not parsed, since the optional is dereferenced below.
    ASSERT_TRUE(days);
    EXPECT_EQ(iso_date(days->today), c.date);
    EXPECT_EQ(iso_date(days->tomorrow), c.tomorrow);
    EXPECT_EQ(iso_date(days->yesterday), c.yesterday);
    EXPECT_EQ(iso_date(days->week_start), c.week);
    EXPECT_EQ(iso_date(days->last_week_start), c.last_week);
    EXPECT_EQ(iso_date(days->month_start), c.month);
    EXPECT_EQ(iso_date(days->last_month_start), c.last_month);
    EXPECT_EQ(iso_date(days->year_start), c.year);
    EXPECT_EQ(iso_date(days->last_year_start), c.last_year);
  }
}

TEST(UserCalendar, ThursdayBoundsAreWrittenAsTheEnginesLiterals) {
  const std::string postgres = calendar_of(AiChatRequest{.db_type = "postgresql", .local_date = " 2024-03-14 "});
  EXPECT_TRUE(contains(postgres, "\n## User calendar\nToday: 2024-03-14.\n"));
  // The upper bound is exclusive, so a row at any time of day on March 14 satisfies col <
  // '2024-03-15'. Ranges that run through today end at tomorrow for that reason. Last week ends at
  // '2024-03-11', where this week begins, so no row falls into both.
  for (std::string_view line : {
           "  today: col >= '2024-03-14' AND col < '2024-03-15'\n",
           "  yesterday: col >= '2024-03-13' AND col < '2024-03-14'\n",
           "  this week (Mon–Today): col >= '2024-03-11' AND col < '2024-03-15'\n",
           "  last week: col >= '2024-03-04' AND col < '2024-03-11'\n",
           "  this month through Today: col >= '2024-03-01' AND col < '2024-03-15'\n",
           "  last month: col >= '2024-02-01' AND col < '2024-03-01'\n",
           "  this year through Today: col >= '2024-01-01' AND col < '2024-03-15'\n",
           "  last year: col >= '2023-01-01' AND col < '2024-01-01'\n",
           "  last N days ending Today: col >= Today minus N days AND col < '2024-03-15'.\n",
       }) {
    EXPECT_TRUE(contains(postgres, line)) << line;
  }
  // Oracle gets typed DATE literals, because there a bare string is converted by the session's
  // date format.
  const std::string oracle = calendar_of(AiChatRequest{.db_type = "oracle", .local_date = "2024-03-14"});
  EXPECT_TRUE(contains(oracle, "  today: col >= DATE '2024-03-14' AND col < DATE '2024-03-15'\n"));
  EXPECT_TRUE(contains(oracle, "Grouping/truncation: use TO_CHAR / TRUNC on the column;"));
}

TEST(UserCalendar, ADateThatDoesNotParseTakesTheFallbackWithoutBounds) {
  // Covers days and months that do not exist, other layouts, a time after the date, a five-digit
  // year and a sign in place of a digit. 0001-01-01 and 9999-12-31 are real dates, but the year
  // before the first is 0 and the day after the second falls in year 10000.
  for (std::string_view date : {"2024-02-31", "14/03/2024", "2024-03-14 10:00", "2024-03-14T10:00", "2024-13-01",
                                "20245-01-01", "0001-01-01", "9999-12-31", "2024--14"}) {
    SCOPED_TRACE(date);
    std::string prompt;
    // The added trailing space must be trimmed, as the Today line below has the period directly
    // after the date. The local time is given too, to show that it is left out in the fallback.
    EXPECT_NO_THROW(prompt = calendar_of(AiChatRequest{
                        .db_type = "postgresql", .local_date = std::string(date) + " ", .local_time = "10:00"}));
    // The user's own text is still shown as today, and the general date rules stay; only the
    // computed ranges and the Now line are missing.
    EXPECT_TRUE(contains(prompt, "Today: " + std::string(date) + ".\n"));
    EXPECT_FALSE(contains(prompt, "Bounds ("));
    EXPECT_FALSE(contains(prompt, "Now: "));
    EXPECT_TRUE(contains(prompt, "Apply a date filter only when the user asked"));
  }
}

TEST(UserCalendar, EachEngineNamesItsHoursBetweenExpression) {
  struct Case {
    std::string_view db_type;
    std::string_view expression;
  };
  // Elapsed time is needed rather than a difference of hour parts: from 10:30 to 12:00 the parts
  // differ by 2, but 5400 seconds / 3600.0 gives 1.5. Dividing by 3600.0 rather than 3600 keeps
  // the fraction. For SQLite and Oracle's DATE the subtraction gives days, hence the factor 24.
  for (const Case& c : std::initializer_list<Case>{
           {"postgresql", "EXTRACT(EPOCH FROM (b - a)) / 3600.0"},
           {"postgres", "EXTRACT(EPOCH FROM (b - a)) / 3600.0"},
           {"mysql", "TIMESTAMPDIFF(SECOND, a, b) / 3600.0"},
           {"mariadb", "TIMESTAMPDIFF(SECOND, a, b) / 3600.0"},
           {"sqlserver", "DATEDIFF_BIG(SECOND, a, b) / 3600.0"},
           {"mssql", "DATEDIFF_BIG(SECOND, a, b) / 3600.0"},
           {"sqlite", "(JULIANDAY(b) - JULIANDAY(a)) * 24"},
           {"oracle", "(b - a) * 24 for DATE; EXTRACT over (b - a) for TIMESTAMP"},
       }) {
    SCOPED_TRACE(c.db_type);
    // A zone alone is enough to get this line; no local date is set.
    const std::string prompt = calendar_of(AiChatRequest{.db_type = std::string(c.db_type), .timezone = "UTC"});
    EXPECT_TRUE(contains(prompt, "  Hours between a and b: " + std::string(c.expression) +
                                     " — never the difference of their hour parts.\n"));
  }
}

TEST(UserCalendar, OnlyAZoneGivesTheClockSectionWithoutTodayOrDateRules) {
  const std::string prompt = calendar_of(AiChatRequest{.db_type = "sqlite", .timezone = " America/Costa_Rica "});
  // Matching from the start shows that the section opens with the trimmed zone and goes straight
  // on to the clock rules.
  EXPECT_TRUE(prompt.starts_with("\n## User calendar\nTimezone: America/Costa_Rica.\nDurations and times of day:\n"));
  EXPECT_FALSE(contains(prompt, "Today: "));
  EXPECT_FALSE(contains(prompt, "Apply a date filter"));
  EXPECT_TRUE(contains(prompt, "Relative dates: resolve from these bounds — do not ask. Relative time ("));
  EXPECT_TRUE(prompt.ends_with("never invent created_at, order_date, or *_at.\n"));
  // When zone and date are both blank, nothing is appended, not even the heading.
  EXPECT_EQ(calendar_of(AiChatRequest{.timezone = " ", .local_date = "\t"}), "");
}

TEST(UserCalendar, OnlyADateGivesNoZoneLineAndNoClockSection) {
  // The offset is given without a local time, so it must not show up anywhere: it is written only
  // as part of the Now line.
  const std::string prompt =
      calendar_of(AiChatRequest{.db_type = "mysql", .local_date = "2024-03-14", .utc_offset = "-06:00"});
  EXPECT_FALSE(contains(prompt, "Timezone:"));
  EXPECT_FALSE(contains(prompt, "Durations and times of day:"));
  EXPECT_FALSE(contains(prompt, "(UTC"));
}

TEST(UserCalendar, TheNowLineCarriesTheOffsetOnlyWhenGiven) {
  // The match spans three lines to pin their order: Today, Now, then the note on durations. No
  // zone is set, so the Now line depends on date and time alone.
  EXPECT_TRUE(
      contains(calendar_of(AiChatRequest{.local_date = "2024-03-14", .local_time = "09:30", .utc_offset = "-06:00"}),
               "Today: 2024-03-14.\nNow: 09:30 (UTC-06:00).\n  Durations (how long ago"));
  EXPECT_TRUE(contains(calendar_of(AiChatRequest{.local_date = "2024-03-14", .local_time = "09:30"}),
                       "Now: 09:30.\n  Durations"));
}

TEST(UserCalendar, ReadsRunInTheUsersZoneOnlyForToolTurnsOnPostgresAndMysql) {
  struct Case {
    std::string_view db_type;
    std::optional<std::string> tool_set;
    std::optional<std::string> feature;
    bool user_zone;
  };
  // The user's zone applies when three things hold together: the engine is of the PostgreSQL or
  // MySQL family, tool_set is present, and the feature is absent or "ai_assistant". An empty
  // tool_set still counts as present. With "dashboards", or without a tool_set, even PostgreSQL
  // reads stay on the server's clock.
  for (const Case& c : std::initializer_list<Case>{
           {"postgresql", "read", std::nullopt, true},
           {"postgres", "", "ai_assistant", true},
           {"mariadb", "analyze", std::nullopt, true},
           {"postgresql", "read", "dashboards", false},
           {"postgresql", std::nullopt, std::nullopt, false},
           {"sqlserver", "read", std::nullopt, false},
           {"oracle", "read", std::nullopt, false},
           {"sqlite", "read", std::nullopt, false},
       }) {
    SCOPED_TRACE(c.db_type);
    const std::string prompt = calendar_of(AiChatRequest{.db_type = std::string(c.db_type),
                                                         .timezone = "Europe/Madrid",
                                                         .tool_set = c.tool_set,
                                                         .usage_feature = c.feature});
    // The two wordings ask for opposite handling. In the user's zone the hour of an instant can be
    // used as it is; on the server's clock it has to be converted first, or hours and days near
    // midnight would be assigned wrongly.
    if (c.user_zone) {
      EXPECT_TRUE(contains(prompt,
                           "  Session clock: reads run on Europe/Madrid — NOW(), and the hour or day of an "
                           "instant, are already the user's. A zone-less column is not moved by it.\n"));
    } else {
      EXPECT_TRUE(contains(prompt,
                           "  Session clock: reads run on the server's clock, not on Europe/Madrid — convert "
                           "an instant to Europe/Madrid before taking its hour or its day.\n"));
    }
  }
}

TEST(UserCalendar, PartsAlreadyInThePromptAreNotRepeated) {
  // These are the phrases by which a part is recognised as already present. They are matched as
  // text, so rewording one in the prompt means changing it here too, or the part would be added
  // again.
  std::string earlier =
      "Apply a date filter only when the user asked. Durations and times of day: Date column: pick "
      "the temporal column ";
  earlier += kRelativeTimeRules;
  const std::string prompt =
      calendar_of(AiChatRequest{.db_type = "postgresql", .timezone = "UTC", .local_date = "2024-03-14"}, earlier);
  // Cuts off the earlier text, which contains the same phrases and would make the negative checks
  // below fail.
  const std::string added = prompt.substr(earlier.size());
  EXPECT_FALSE(contains(added, "Apply a date filter"));
  EXPECT_FALSE(contains(added, "Durations and times of day:"));
  EXPECT_FALSE(contains(added, "Relative time ("));
  // The space before the line feed is where the relative time rules would have followed; they are
  // left out because the earlier text has them.
  EXPECT_TRUE(added.ends_with("Relative dates: resolve from these bounds — do not ask. \n"));
}

}  // namespace user_calendar_test
}  // namespace quorvel::ai
