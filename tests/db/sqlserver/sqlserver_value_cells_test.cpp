// The value cells a SQL Server engine session hands an export, through the
// fake client: each type's cell in SQL Server's own text, with every digit
// the type holds, and a value with no such text stops the export.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/cancel.hpp"
#include "db/connection/connection_target.hpp"
#include "db/model/row_sink.hpp"
#include "db/provider/engine_ops.hpp"
#include "db/sqlserver/sqlserver_provider.hpp"
#include "fakes/fake_sqlserver.hpp"
#include "support/value_rows.hpp"

namespace quorvel::db {
namespace sqlserver_value_cells_test {
namespace {

using testing::KeptCell;
using testing::ValueRows;

using odbc::Cell;
using odbc::CellKind;
using std::string_literals::operator""s;

// Holds the fake server and opens providers on it. A test registers its own result set on the
// server before streaming the query that needs it.
struct SqlServerValueCells : ::testing::Test {
  SqlServerProvider open() {
    server->respond("SELECT @@VERSION", {.result_sets = {{.columns = {fakes::fake_column("", "nvarchar")},
                                                          .rows = {{fakes::text_cell("Microsoft SQL Server 2022")}}}}});
    return open_sqlserver_with(ConnectionTarget{.db_type = DbType::kSqlserver, .host = "h", .port = 1433,
                                                .username = "sa", .database = "shop", .timeout_secs = 30},
                               "secret", server);
  }
  // Streams `sql` into a value sink in one engine session.
  void stream(SqlServerProvider& provider, const std::string& sql, ValueRows& sink) {
    // This token is not cancelled, so a stream can end early only through an error, which passes
    // out of this helper to the test.
    const core::CancelToken cancel;
    with_engine_session(provider, cancel, [&](EngineSession& session) { session.stream_rows(sql, sink); });
  }
  std::shared_ptr<fakes::FakeSqlServer> server = std::make_shared<fakes::FakeSqlServer>();
};

// Puts one column per type into a single row, so the whole table of cases travels through one
// query and one sink row.
TEST_F(SqlServerValueCells, EveryTypeKeepsItsExactText) {
  struct Case {
    // The declared type matters as much as the cell: datetimeoffset and sql_variant both arrive as
    // kOther, yet the first is kept as a timestamp with zone and the second as plain text.
    odbc::ColumnDescription column;
    Cell cell;
    // Form and text are checked together, because the text alone cannot tell an empty string from
    // a NULL: both keep "", one as kText and the other as kNull.
    KeptCell kept;
  };
  // A real is written with the digits a float needs, so 0.1F widened to double gives 0.1 and not
  // 0.10000000149011612. Decimals gain a leading zero and are padded to the column's scale: "-.5"
  // at scale 10 becomes -0.5000000000. GUID bytes are written in the order given, in capitals.
  // Fractions follow the scale: 999'999'900 ns at scale 7 is .9999999, while 996'666'667 ns at
  // scale 3 rounds to .997. The byte strings need the s suffix, since a plain literal would end at
  // its first zero byte.
  const std::vector<Case> cases{
      {fakes::fake_column("flag", "bit"), fakes::bool_cell(true), {ValueForm::kBoolean, "1"}},
      {fakes::fake_column("big", "bigint"), fakes::int_cell(std::numeric_limits<std::int64_t>::min()),
       {ValueForm::kNumber, "-9223372036854775808"}},
      {fakes::fake_column("r", "real"), Cell{.kind = CellKind::kReal, .number = static_cast<double>(0.1F)},
       {ValueForm::kNumber, "0.1"}},
      {fakes::fake_column("f", "float"), Cell{.kind = CellKind::kDouble, .number = -1.7976931348623157e308},
       {ValueForm::kNumber, "-1.7976931348623157e+308"}},
      {fakes::fake_column("d", "decimal", 10), Cell{.kind = CellKind::kDecimal, .text = "-.5"},
       {ValueForm::kNumber, "-0.5000000000"}},
      {fakes::fake_column("d38", "numeric", 0), Cell{.kind = CellKind::kDecimal, .text = "99999999999999999999999999999999999999"},
       {ValueForm::kNumber, "99999999999999999999999999999999999999"}},
      {fakes::fake_column("m", "money", 4), Cell{.kind = CellKind::kDecimal, .text = "-922337203685477.5808"},
       {ValueForm::kNumber, "-922337203685477.5808"}},
      {fakes::fake_column("g", "uniqueidentifier"),
       Cell{.kind = CellKind::kGuid, .text = "\x6f\x96\x19\xff\x8b\x86\xd0\x11\xb4\x2d\x00\xc0\x4f\xc9\x64\xff"s},
       {ValueForm::kText, "6F9619FF-8B86-D011-B42D-00C04FC964FF"}},
      {fakes::fake_column("dt2", "datetime2", 7), fakes::stamp_cell(9999, 12, 31, 23, 59, 59, 999'999'900),
       {ValueForm::kTimestamp, "9999-12-31 23:59:59.9999999"}},
      {fakes::fake_column("dt2_low", "datetime2", 7), fakes::stamp_cell(1, 1, 1, 0, 0, 0, 0),
       {ValueForm::kTimestamp, "0001-01-01 00:00:00.0000000"}},
      {fakes::fake_column("dt", "datetime", 3), fakes::stamp_cell(2024, 2, 29, 3, 4, 5, 3'000'000),
       {ValueForm::kTimestamp, "2024-02-29 03:04:05.003"}},
      // The 299th tick, which the grid shows as .996.
      {fakes::fake_column("dt_last_tick", "datetime", 3), fakes::stamp_cell(2024, 2, 29, 3, 4, 5, 996'666'667),
       {ValueForm::kTimestamp, "2024-02-29 03:04:05.997"}},
      {fakes::fake_column("sdt", "smalldatetime"), fakes::stamp_cell(2079, 6, 6, 23, 59, 0, 0),
       {ValueForm::kTimestamp, "2079-06-06 23:59:00"}},
      {fakes::fake_column("day", "date"), Cell{.kind = CellKind::kDate, .year = 2024, .month = 1, .day = 2},
       {ValueForm::kDate, "2024-01-02"}},
      {fakes::fake_column("tm", "time", 7), Cell{.kind = CellKind::kTime, .hour = 23, .minute = 59, .second = 59,
                                                   .nanos = 999'999'900},
       {ValueForm::kText, "23:59:59.9999999"}},
      {fakes::fake_column("dto", "datetimeoffset", 7),
       Cell{.kind = CellKind::kOther, .text = "2024-01-02 03:04:05.1234567 -05:30"},
       {ValueForm::kTimestampWithZone, "2024-01-02 03:04:05.1234567 -05:30"}},
      {fakes::fake_column("bin", "varbinary"), Cell{.kind = CellKind::kBytes, .text = "\0'\xff"s},
       {ValueForm::kBinary, "\0'\xff"s}},
      {fakes::fake_column("txt", "nvarchar"), fakes::text_cell("it's \\ \r\n 😀"), {ValueForm::kText, "it's \\ \r\n 😀"}},
      {fakes::fake_column("empty", "nvarchar"), fakes::text_cell(""), {ValueForm::kText, ""}},
      {fakes::fake_column("nothing", "nvarchar"), fakes::null_cell(), {ValueForm::kNull, ""}},
      {fakes::fake_column("variant", "sql_variant"), Cell{.kind = CellKind::kOther, .text = "42"},
       {ValueForm::kText, "42"}},
  };
  // Columns, cells and expected values are filled in the same order, so index i means the same
  // case in all three and in the sink's row.
  fakes::FakeResultSet set;
  std::vector<Cell> row;
  std::vector<KeptCell> expected;
  for (const Case& c : cases) {
    set.columns.push_back(c.column);
    row.push_back(c.cell);
    expected.push_back(c.kept);
  }
  set.rows = {row};
  // Must be in place before stream() sends this text; open() adds only the answer to its own
  // probe.
  server->respond("SELECT * FROM every_type", {.result_sets = {set}});
  SqlServerProvider provider = open();
  ValueRows sink;
  stream(provider, "SELECT * FROM every_type", sink);
  // These two checks are fatal because the loop below indexes the sink's row by the number of
  // cases; a missing row or cell would otherwise be read out of bounds.
  ASSERT_EQ(sink.rows.size(), 1u);
  ASSERT_EQ(sink.rows[0].size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Names the column in a failure, which an index into a long table would not.
    SCOPED_TRACE(cases[i].column.name);
    EXPECT_EQ(sink.rows[0][i], expected[i]);
  }
}

// SQL Server holds no NaN; a driver that gave one must not put a NULL or a
// made-up text in the file.
TEST_F(SqlServerValueCells, AFloatThatIsNotANumberStopsTheExportNamingItsCell) {
  // The good row comes first on purpose. It shows that the row number in the message counts from
  // 1, and it gives the sink something to hold before the failure. The id column ahead of the
  // float shows that the message names the column at fault and not simply the first.
  server->respond("SELECT id, f FROM floats",
                  {.result_sets = {{.columns = {fakes::fake_column("id", "int"), fakes::fake_column("f", "float")},
                                    .rows = {{fakes::int_cell(1), Cell{.kind = CellKind::kDouble, .number = 1.5}},
                                             {fakes::int_cell(2), Cell{.kind = CellKind::kDouble, .number = NAN}}}}}});
  SqlServerProvider provider = open();
  ValueRows sink;
  try {
    stream(provider, "SELECT id, f FROM floats", sink);
    // Reached only if the stream ends normally. FAIL() returns from the test, so the row count
    // below is checked only after the expected error.
    FAIL() << "no failure";
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.display(), "Query error: Cannot export column \"f\" of row 2: the float is not a finite number");
  }
  // Row 1 had already been delivered and stays. Row 2 adds nothing, not even its valid id, so the
  // sink is not left with half a row.
  EXPECT_EQ(sink.rows.size(), 1u);
}

}  // namespace
}  // namespace sqlserver_value_cells_test
}  // namespace quorvel::db
