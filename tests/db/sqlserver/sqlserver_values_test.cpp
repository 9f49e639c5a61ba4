/*
 * Checks the conversion of single fetched cells to JSON text and the reading of catalogue rows
 * made of such JSON. No connection is opened: cells are built by hand and passed straight to the
 * functions. The result depends on the cell's kind and the column's declared type together, so one
 * decimal cell becomes a bare number for money and a quoted string for decimal. The catalogue
 * tests then work on cells already in JSON form, including rows that are too short or hold the
 * wrong type.
 */
#include "db/sqlserver/sqlserver_values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fakes/fake_sqlserver.hpp"

namespace quorvel::db::sqlserver {
namespace {

using odbc::Cell;
using odbc::CellKind;

// The fraction is given in nanoseconds, so .997 of a second is 997'000'000.
Cell timestamp(int y, int mo, int d, int h, int mi, int s, std::uint32_t nanos) {
  return Cell{.kind = CellKind::kTimestamp, .year = y, .month = mo, .day = d, .hour = h, .minute = mi, .second = s, .nanos = nanos};
}

// For the kinds whose value travels as characters or raw bytes: decimals, GUIDs, binary and
// kOther.
Cell with_text(CellKind kind, std::string text) { return Cell{.kind = kind, .text = std::move(text)}; }

// A real also passes through a double, so the caller widens the float first and its rounding error
// comes along.
Cell number(CellKind kind, double value) { return Cell{.kind = kind, .number = value}; }

// A real shows the digits of the widened double, 0.10000000149011612 for 0.1f. JSON has no NaN or
// infinity, so those become strings. Money drops trailing zeros and is a number, while decimal is
// a string padded to its scale: "12.5" at scale 2 gives "12.50", and 38 digits survive that a
// double would round.
TEST(SqlServerCellToJson, ConvertsEachKind) {
  struct Case {
    const char* label;
    Cell cell;
    odbc::ColumnDescription column;
    // Raw JSON text, so a string value includes its own quotes and a number has none.
    std::string json;
  };
  // The length is explicit because the eleventh byte is zero; without it the string would stop
  // after ten bytes.
  const std::string guid_bytes("\x6f\x96\x19\xff\x8b\x86\xd0\x11\xb4\x2d\x00\xc0\x4f\xc9\x64\xff", 16);
  // Times are cut to milliseconds, not rounded: 999'999'900 ns gives .999 and the date does not
  // roll over. A datetime counts in 1/300 second, so .997 is tick 299, or 996.67 ms, and shows
  // .996; .007 is tick 2, or 6.67 ms, and shows .006; .120 is exactly tick 36 and is unchanged.
  // Binary is read as UTF-8 text, with an invalid byte replaced by U+FFFD, the three bytes EF BF
  // BD.
  for (const Case& c : std::initializer_list<Case>{
           {"bit null", fakes::null_cell(), fakes::fake_column("a", "bit"), "null"},
           {"bit", fakes::bool_cell(true), fakes::fake_column("a", "bit"), "true"},
           {"tinyint", fakes::int_cell(7), fakes::fake_column("a", "tinyint"), "7"},
           {"bigint", fakes::int_cell(std::numeric_limits<std::int64_t>::min()), fakes::fake_column("a", "bigint"),
            "-9223372036854775808"},
           {"real widened", number(CellKind::kReal, static_cast<double>(0.1f)), fakes::fake_column("a", "real"),
            "0.10000000149011612"},
           {"real", number(CellKind::kReal, 1.5), fakes::fake_column("a", "real"), "1.5"},
           {"float nan", number(CellKind::kDouble, std::nan("")), fakes::fake_column("a", "float"), "\"NaN\""},
           {"float -inf", number(CellKind::kDouble, -INFINITY), fakes::fake_column("a", "float"), "\"-inf\""},
           {"money", with_text(CellKind::kDecimal, "12.3400"), fakes::fake_column("a", "money", 4), "12.34"},
           {"smallmoney", with_text(CellKind::kDecimal, "-.5000"), fakes::fake_column("a", "smallmoney", 4), "-0.5"},
           {"decimal keeps scale", with_text(CellKind::kDecimal, "1.00"), fakes::fake_column("a", "decimal", 2),
            "\"1.00\""},
           {"decimal padded", with_text(CellKind::kDecimal, "12.5"), fakes::fake_column("a", "decimal", 2),
            "\"12.50\""},
           {"decimal scale 0", with_text(CellKind::kDecimal, "7"), fakes::fake_column("a", "numeric", 0), "\"7\""},
           {"decimal leading point", with_text(CellKind::kDecimal, "-.05"), fakes::fake_column("a", "decimal", 3),
            "\"-0.050\""},
           {"decimal 38 digits", with_text(CellKind::kDecimal, "12345678901234567890123456789012345678"),
            fakes::fake_column("a", "decimal", 0), "\"12345678901234567890123456789012345678\""},
           {"uniqueidentifier", with_text(CellKind::kGuid, guid_bytes), fakes::fake_column("a", "uniqueidentifier"),
            "\"6f9619ff-8b86-d011-b42d-00c04fc964ff\""},
           {"datetime2 cut to ms", timestamp(2024, 1, 31, 23, 59, 59, 999'999'900), fakes::fake_column("a", "datetime2"),
            "\"2024-01-31 23:59:59.999\""},
           {"datetime .997 shows .996", timestamp(2024, 3, 5, 23, 59, 59, 997'000'000),
            fakes::fake_column("a", "datetime"), "\"2024-03-05 23:59:59.996\""},
           {"datetime .007 shows .006", timestamp(2024, 3, 5, 14, 7, 9, 7'000'000), fakes::fake_column("a", "datetime"),
            "\"2024-03-05 14:07:09.006\""},
           {"datetime .120", timestamp(2024, 3, 5, 14, 7, 9, 120'000'000), fakes::fake_column("a", "datetime"),
            "\"2024-03-05 14:07:09.120\""},
           {"date", Cell{.kind = CellKind::kDate, .year = 2024, .month = 3, .day = 5}, fakes::fake_column("a", "date"),
            "\"2024-03-05\""},
           {"time", Cell{.kind = CellKind::kTime, .hour = 8, .minute = 1, .second = 2, .nanos = 345'678'900},
            fakes::fake_column("a", "time"), "\"08:01:02.345\""},
           {"char keeps blanks", fakes::text_cell("ab  "), fakes::fake_column("a", "char"), "\"ab  \""},
           {"binary as text", with_text(CellKind::kBytes, "Hi"), fakes::fake_column("a", "varbinary"), "\"Hi\""},
           {"binary invalid byte", with_text(CellKind::kBytes, "\xFF"), fakes::fake_column("a", "varbinary"),
            "\"\xEF\xBF\xBD\""},
           {"datetimeoffset as text", with_text(CellKind::kOther, "2024-03-05 14:07:09.1234567 +01:00"),
            fakes::fake_column("a", "datetimeoffset"), "\"2024-03-05 14:07:09.1234567 +01:00\""},
       }) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(sqlserver_cell_to_json(c.cell, c.column), c.json);
  }
}

// Cells are taken as raw JSON, so a string needs inner quotes: "\"5\"" would be text, while "5" is
// a number.
std::vector<core::RawJson> row(std::initializer_list<const char*> cells) {
  std::vector<core::RawJson> out;
  for (const char* cell : cells) out.push_back(core::RawJson{cell});
  return out;
}

// The fourth cell is the default, where JSON null means there is none. The two flags after it are
// given once as 1 and once as true, and both count as set.
TEST(SqlServerCatalogRows, ReadsColumnInfoByPosition) {
  auto info = sqlserver_column_info_from_row(row({"\"id\"", "\"int\"", "false", "null", "1", "true"}));
  ASSERT_TRUE(info);
  EXPECT_EQ(*info, (ColumnInfo{.name = "id", .data_type = "int", .is_nullable = false, .is_primary_key = true,
                               .is_auto_increment = true, .default_value = std::nullopt}));
  // A name that is not a JSON string yields no column at all.
  EXPECT_FALSE(sqlserver_column_info_from_row(row({"5", "\"int\""})));
  // The name alone is enough: a missing type reads as "unknown" and a missing key flag as false.
  auto short_row = sqlserver_column_info_from_row(row({"\"n\""}));
  ASSERT_TRUE(short_row);
  EXPECT_EQ(short_row->data_type, "unknown");
  EXPECT_FALSE(short_row->is_primary_key);
}

// Case is ignored, as "DB_Owner" and "Sys" show. The names dbo and db must stay visible, so
// matching on "db" without the underscore would hide user schemas.
TEST(SqlServerCatalogRows, SystemSchemas) {
  for (const char* name : {"sys", "INFORMATION_SCHEMA", "guest", "DB_Owner", "db_datareader", "Sys"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(is_sqlserver_system_schema(name));
  }
  for (const char* name : {"dbo", "db", "sales"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(is_sqlserver_system_schema(name));
  }
}

}  // namespace
}  // namespace quorvel::db::sqlserver
