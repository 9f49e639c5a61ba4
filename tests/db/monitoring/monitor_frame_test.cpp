// The monitoring frame's pure rules: the limit, column look-up, the cell
// readers, search, the MySQL maps and the request records' reading rules.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/app_error.hpp"
#include "core/json.hpp"
#include "db/monitoring/monitor_frame.hpp"
#include "db/provider/live_connection.hpp"
#include "db/values/cell_text.hpp"

namespace quorvel::db::monitoring {
namespace {

// Builds a row whose cells are raw JSON text, so a string cell must bring its own quotes: "42" is
// a number, while "\"42\"" is a string.
ResultRow row_of(std::initializer_list<std::string_view> cells) {
  ResultRow row;
  for (std::string_view cell : cells) row.push_back(core::RawJson{std::string(cell)});
  return row;
}

// A missing limit means 200, but an explicit 0 is raised to 1 and does not fall back to that
// default. Values above 500 are cut to 500, up to the largest 32-bit number.
TEST(EffectiveLimit, DefaultsRaisesZeroAndCapsAt500) {
  struct Case { std::optional<std::uint32_t> limit; std::uint32_t expected; };
  for (const Case& c : std::initializer_list<Case>{{std::nullopt, 200}, {0, 1}, {1, 1}, {499, 499}, {500, 500},
                                                  {501, 500}, {4294967295U, 500}}) {
    // The 12345 is just a trace label for the case without a limit; it never reaches the function.
    SCOPED_TRACE(c.limit.value_or(12345));
    EXPECT_EQ(effective_limit(c.limit), c.expected);
  }
}

TEST(ListRequest, RefusesNegativeFractionalAndTextLimitsAndNumericSessionIds) {
  // An explicit null reads the same as an absent limit, and the unknown key "x" is ignored.
  const auto request = core::read_json_text<DbServerListRequest>(R"({"connectionId":"c","limit":null,"x":1})");
  EXPECT_EQ(request.connection_id, "c");
  EXPECT_FALSE(request.limit.has_value());
  EXPECT_EQ(core::read_json_text<DbServerListRequest>(R"({"connectionId":"c","limit":4294967295})").limit,
            4294967295U);
  // The limit must be a whole JSON number from 0 to 4294967295, so the fourth text is one too
  // large. The last text fails because connectionId is required.
  for (const char* bad : {R"({"connectionId":"c","limit":-1})", R"({"connectionId":"c","limit":2.5})",
                          R"({"connectionId":"c","limit":"5"})", R"({"connectionId":"c","limit":4294967296})",
                          R"({"search":"x"})"}) {
    SCOPED_TRACE(bad);
    EXPECT_ANY_THROW(core::read_json_text<DbServerListRequest>(bad));
  }
  // Session ids are strings, since Oracle's have the form "12,345"; a bare number is refused and
  // not converted.
  EXPECT_ANY_THROW(core::read_json_text<DbServerSessionActionRequest>(R"({"connectionId":"c","sessionId":5})"));
  EXPECT_EQ(core::read_json_text<DbServerSessionActionRequest>(R"({"connectionId":"c","sessionId":"5"})").session_id,
            "5");
}

TEST(ColumnIndex, FoldsAsciiCaseAndTakesTheFirstMatch) {
  // Two names equal "user_name" once case is folded, and the lower index, 1, wins. "Ünit" is here
  // because its first letter lies outside ASCII.
  const std::vector<std::string> columns{"id", "USER_NAME", "user_name", "Ünit"};
  EXPECT_EQ(column_index(columns, "user_name"), 1U);
  EXPECT_EQ(column_index(columns, "ID"), 0U);
  EXPECT_EQ(column_index(columns, "ünit"), std::nullopt);  // only ASCII letters fold
  EXPECT_EQ(column_index(columns, "user"), std::nullopt);
  EXPECT_EQ(column_index({}, "id"), std::nullopt);
}

// The numeric readers treat JSON numbers and JSON strings differently. A number is forced into the
// unsigned range: -3 gives 0, 42.9 gives 42 and 1e30 gives the maximum. A string must parse
// completely, so "-1", "4.5" and " 42" give no unsigned value, though the first two still read as
// doubles. For truth, 42 and -3 count as true but 42.9 and 1.0 do not; among strings "1", "t" and
// "true" in any case do.
TEST(CellReaders, ReadEachJsonKindAsTheTableSays) {
  struct Case {
    std::string_view cell;
    std::string text;
    std::optional<std::uint64_t> u64;
    std::optional<double> f64;
    bool is_true;
  };
  const double inf = std::numeric_limits<double>::infinity();
  for (const Case& c : std::initializer_list<Case>{
           {"null", "", std::nullopt, std::nullopt, false},
           {"true", "true", std::nullopt, std::nullopt, true},
           {"false", "false", std::nullopt, std::nullopt, false},
           {"42", "42", 42, 42.0, true},
           {"0", "0", 0, 0.0, false},
           {"18446744073709551615", "18446744073709551615", 18446744073709551615ULL, 18446744073709551615.0, false},
           {"-3", "-3", 0, -3.0, true},
           {"42.9", "42.9", 42, 42.9, false},
           {"-3.5", "-3.5", 0, -3.5, false},
           {"1e30", "1e+30", std::numeric_limits<std::uint64_t>::max(), 1e30, false},
           {"\"+42\"", "+42", 42, 42.0, false},
           {"\" 42\"", " 42", std::nullopt, std::nullopt, false},
           {"\"42 \"", "42 ", std::nullopt, std::nullopt, false},
           {"\"-1\"", "-1", std::nullopt, -1.0, false},
           {"\"4.5\"", "4.5", std::nullopt, 4.5, false},
           {"\"\"", "", std::nullopt, std::nullopt, false},
           {"\"99999999999999999999\"", "99999999999999999999", std::nullopt, 1e20, false},
           {"\"INF\"", "INF", std::nullopt, inf, false},
           {"\"TRUE\"", "TRUE", std::nullopt, std::nullopt, true},
           {"\"t\"", "t", std::nullopt, std::nullopt, true},
           {"\"1\"", "1", 1, 1.0, true},
           {"\"yes\"", "yes", std::nullopt, std::nullopt, false},
           {"\"f\"", "f", std::nullopt, std::nullopt, false},
           {"1.0", "1.0", 1, 1.0, false},
           {"[1,\"a\"]", "[1,\"a\"]", std::nullopt, std::nullopt, false},
           {"{\"a\":1}", "{\"a\":1}", std::nullopt, std::nullopt, false}}) {
    SCOPED_TRACE(c.cell);
    const ResultRow row = row_of({c.cell});
    EXPECT_EQ(query_cell_to_text(row[0]), c.text);
    EXPECT_EQ(cell_as_u64(row, 0), c.u64);
    EXPECT_EQ(cell_as_f64(row, 0), c.f64);
    EXPECT_EQ(cell_is_true(row, 0), c.is_true);
  }
  // NaN is unequal even to itself, so this case cannot sit in the table, where the results are
  // compared with EXPECT_EQ.
  EXPECT_TRUE(std::isnan(*cell_as_f64(row_of({"\"nan\""}), 0)));
  // A column that was not found, and a row too short for it, are missing.
  for (const std::optional<std::size_t> index : {std::optional<std::size_t>(), std::optional<std::size_t>(3)}) {
    // With a single cell, index 3 lies past the end of the row. Both kinds of missing cell must
    // give the same answers, so callers can pass a column_index result on without checking it.
    const ResultRow row = row_of({"1"});
    // The two text readers differ just here: one gives empty text, the other no value, which lets
    // a caller tell a missing cell apart.
    EXPECT_EQ(cell_text(row, index), "");
    EXPECT_EQ(optional_cell_text(row, index), std::nullopt);
    EXPECT_EQ(cell_as_u64(row, index), std::nullopt);
    EXPECT_EQ(cell_as_f64(row, index), std::nullopt);
    EXPECT_FALSE(cell_is_true(row, index));
  }
}

TEST(SearchMatches, TrimsTheSearchAndFoldsOnlyAscii) {
  // Trimming covers Unicode blanks such as U+3000, so a search made of blanks alone matches
  // everything, like no search. Folding stops at ASCII: "CAF" finds "caf", but a capital É does
  // not find é.
  struct Case { std::string_view text; std::optional<std::string> search; bool matches; };
  for (const Case& c : std::initializer_list<Case>{{"anything", std::nullopt, true},
                                                  {"anything", "", true},
                                                  {"anything", " \t\n\u3000", true},
                                                  {"xabcx", "  AbC ", true},
                                                  {"xabcx", "abd", false},
                                                  {" padded ", "padded", true},
                                                  {"caf\u00e9", "CAF\u00c9", false},
                                                  {"caf\u00e9", "CAF\u00e9", true}}) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.search.value_or("<none>"));
    EXPECT_EQ(search_matches(c.text, c.search), c.matches);
  }
}

TEST(MySqlVariableMap, KeepsTheLastValueSkipsBlankNamesAndNeedsBothColumns) {
  // The headers differ in case from one another, as the look-up ignores case. The second "Uptime"
  // replaces 10 with 20, the row with an empty name is dropped, and a missing or null value is
  // kept as empty text.
  const QueryResult result{.columns = {"VARIABLE_NAME", "Value"},
                           .rows = {row_of({"\"Uptime\"", "\"10\""}), row_of({"\"\"", "\"x\""}),
                                    row_of({"\"Uptime\"", "\"20\""}), row_of({"\"short\""}),
                                    row_of({"\"nul\"", "null"})}};
  const MySqlVariables map = mysql_variable_map(result);
  EXPECT_EQ(map, (MySqlVariables{{"Uptime", "20"}, {"short", ""}, {"nul", ""}}));
  // Without a value column the whole result is empty; names are not stored with blank values.
  EXPECT_TRUE(mysql_variable_map(QueryResult{.columns = {"Variable_name"}, .rows = {row_of({"\"a\""})}}).empty());
}

// The statement family is the open connection's provider kind: MariaDB's
// is MySQL's, and SQLite has none.
TEST(MonitoredKind, SharesMySqlAndRefusesSqlite) {
  // The provider is set directly, without opening a connection, because the kind is read from
  // which provider alternative is held.
  LiveConnection mariadb;
  mariadb.provider = MySqlProvider{.info = build_engine_info(DbType::kMariadb, "11.4.2-MariaDB")};
  EXPECT_EQ(monitored_kind(mariadb), EngineKind::kMySql);
  LiveConnection oracle;
  oracle.provider = OracleProvider{};
  EXPECT_EQ(monitored_kind(oracle), EngineKind::kOracle);
  LiveConnection sqlite;
  sqlite.provider = SqliteProvider{};
  // The refusal is an exception with a text meant for the user. FAIL returns from the test, so a
  // call that does not throw never reaches the check on that text.
  try {
    monitored_kind(sqlite);
    FAIL() << "SQLite was not refused";
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.display(),
              "Query error: A SQLite file has no server: there are no sessions, locks, users or grants to show.");
  }
}

}  // namespace
}  // namespace quorvel::db::monitoring
