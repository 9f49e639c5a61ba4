// The value cells an Oracle engine session hands an export, through the fake
// client: each type's cell in Oracle's own text, LOB contents asked for, and
// a value with no such text stops the export naming its cell.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/cancel.hpp"
#include "db/connection/connection_target.hpp"
#include "db/model/row_sink.hpp"
#include "db/oracle/oracle_provider.hpp"
#include "db/provider/engine_ops.hpp"
#include "fakes/fake_oracle.hpp"
#include "support/value_rows.hpp"

namespace quorvel::db {
namespace oracle_value_cells_test {
namespace {

using testing::KeptCell;
using testing::ValueRows;

using oracle::OracleValue;
using oracle::OracleValueKind;
using std::string_literals::operator""s;

struct OracleValueCells : ::testing::Test {
  void SetUp() override {
    provider = std::make_unique<OracleProvider>(open_oracle_with(
        ConnectionTarget{.db_type = DbType::kOracle, .host = "db.example", .port = 1521, .username = "hr"}, "pw",
        server));
    opening_queries = server->lob_contents_asked().size();
  }
  // For each query since the provider opened: whether it asked for LOB
  // contents.
  std::vector<bool> lob_contents_asked() const {
    const std::vector<bool> all = server->lob_contents_asked();
    return {all.begin() + static_cast<std::ptrdiff_t>(opening_queries), all.end()};
  }
  void stream(const std::string& sql, ValueRows& sink) {
    const core::CancelToken cancel;
    with_engine_session(*provider, cancel, [&](EngineSession& session) { session.stream_rows(sql, sink); });
  }
  std::shared_ptr<fakes::FakeOracle> server = std::make_shared<fakes::FakeOracle>();
  std::unique_ptr<OracleProvider> provider;
  std::size_t opening_queries = 0;
};

TEST_F(OracleValueCells, EveryTypeKeepsItsExactTextAndLobsAreReadWhole) {
  struct Case {
    std::string column;
    OracleValue value;
    KeptCell kept;
  };
  const std::vector<Case> cases{
      {"TXT", fakes::ora_text("it's \\ \r\n 😀"), {ValueForm::kText, "it's \\ \r\n 😀"}},
      // A CLOB as the client reads it for an export: its whole text.
      {"DOC", fakes::ora_text(std::string(70'000, 'x')), {ValueForm::kText, std::string(70'000, 'x')}},
      {"RAWS", OracleValue{.kind = OracleValueKind::kBytes, .text = "\0'\xff"s}, {ValueForm::kBinary, "\0'\xff"s}},
      {"INT", OracleValue{.kind = OracleValueKind::kInteger, .integer = -42}, {ValueForm::kNumber, "-42"}},
      {"NUM", fakes::ora_number("-0.000000000000000000000000000000000000012345"),
       {ValueForm::kNumber, "-0.000000000000000000000000000000000000012345"}},
      {"BIG", fakes::ora_number("99999999999999999999999999999999999999"),
       {ValueForm::kNumber, "99999999999999999999999999999999999999"}},
      {"DBL", OracleValue{.kind = OracleValueKind::kFloat, .number = 0.1}, {ValueForm::kNumber, "0.1"}},
      {"DBL_MAX", OracleValue{.kind = OracleValueKind::kFloat, .number = 1.7976931348623157e308},
       {ValueForm::kNumber, "1.7976931348623157e+308"}},
      {"NAN", OracleValue{.kind = OracleValueKind::kFloat, .number = NAN}, {ValueForm::kNonFiniteNumber, "Nan"}},
      {"INF", OracleValue{.kind = OracleValueKind::kFloat, .number = INFINITY}, {ValueForm::kNonFiniteNumber, "Inf"}},
      {"NEG_INF", OracleValue{.kind = OracleValueKind::kFloat, .number = -INFINITY}, {ValueForm::kNonFiniteNumber, "-Inf"}},
      {"DAY", fakes::ora_moment(OracleValueKind::kDate, 0, false, 0, 0), {ValueForm::kDate, "2024-02-29 23:59:58"}},
      {"FIRST_DAY", OracleValue{.kind = OracleValueKind::kDate, .year = -4712, .month = 1, .day = 1},
       {ValueForm::kDate, "-4712-01-01 00:00:00"}},
      {"BC_1", OracleValue{.kind = OracleValueKind::kDate, .year = -1, .month = 12, .day = 31},
       {ValueForm::kDate, "-0001-12-31 00:00:00"}},
      {"STAMP", fakes::ora_moment(OracleValueKind::kTimestamp, 5, false, 0, 0),
       {ValueForm::kTimestamp, "2024-02-29 23:59:58.000005"}},
      {"STAMP_UTC", fakes::ora_moment(OracleValueKind::kTimestamp, 999'999, true, 0, 0),
       {ValueForm::kTimestampWithZone, "2024-02-29 23:59:58.999999 +00:00"}},
      {"STAMP_WEST", fakes::ora_moment(OracleValueKind::kTimestamp, 0, true, -3, -30),
       {ValueForm::kTimestampWithZone, "2024-02-29 23:59:58.000000 -03:30"}},
      {"STAMP_HALF", fakes::ora_moment(OracleValueKind::kTimestamp, 0, true, 0, -30),
       {ValueForm::kTimestampWithZone, "2024-02-29 23:59:58.000000 -00:30"}},
      {"SPAN", fakes::ora_text("+01 02:03:04.500000"), {ValueForm::kText, "+01 02:03:04.500000"}},
      {"RID", OracleValue{.kind = OracleValueKind::kRowId, .rowid_parts = {73000, 4, 135, 0}},
       {ValueForm::kText, "AAAR0oAAEAAAACHAAA"}},
      {"FLAG", OracleValue{.kind = OracleValueKind::kBoolean, .integer = 1}, {ValueForm::kBoolean, "1"}},
      {"JDOC", OracleValue{.kind = OracleValueKind::kJson, .text = "\"str\""}, {ValueForm::kJsonDocument, "\"str\""}},
      {"NOTHING", fakes::ora_null(), {ValueForm::kNull, ""}},
  };
  oracle::OracleRows rows;
  std::vector<OracleValue> row;
  for (const Case& c : cases) {
    rows.columns.push_back(c.column);
    row.push_back(c.value);
  }
  rows.rows = {row};
  server->respond("SELECT * FROM EVERY_TYPE", {.rows = rows});
  ValueRows sink;
  stream("SELECT * FROM EVERY_TYPE", sink);
  ASSERT_EQ(sink.rows.size(), 1u);
  ASSERT_EQ(sink.rows[0].size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].column);
    EXPECT_EQ(sink.rows[0][i], cases[i].kept);
  }
  EXPECT_EQ(lob_contents_asked(), std::vector<bool>{true});
}

TEST_F(OracleValueCells, AValueWithoutATextStopsTheExportNamingItsCell) {
  struct Case {
    OracleValue value;
    std::string message;
  };
  const std::vector<Case> cases{
      {OracleValue{.kind = OracleValueKind::kNumber, .text = "-1e126", .max_negative = true},
       "Oracle's NUMBER infinity has no text form"},
      {OracleValue{.kind = OracleValueKind::kLob, .lob_form = oracle::LobForm::kLocator, .length = 3},
       "the contents of this LOB (a BFILE) are not read"},
      {OracleValue{.kind = OracleValueKind::kObject, .text = "HR.ADDRESS_T", .count = 3},
       "a value of type HR.ADDRESS_T has no text form to export"},
      {OracleValue{.kind = OracleValueKind::kVector, .count = 3}, "a VECTOR value has no text form to export"},
      {OracleValue{.kind = OracleValueKind::kText, .text = std::string(65'535, 'x'), .cut = true},
       "the value is longer than the 65,535 bytes a LONG, LONG RAW or JSON value is read to"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    server->respond("SELECT ID, ODD FROM ODDS",
                    {.rows = {.columns = {"ID", "ODD"},
                              .rows = {{fakes::ora_number("1"), fakes::ora_null()}, {fakes::ora_number("2"), c.value}}}});
    ValueRows sink;
    try {
      stream("SELECT ID, ODD FROM ODDS", sink);
      ADD_FAILURE() << "no failure";
    } catch (const core::AppError& error) {
      EXPECT_EQ(error.display(), "Query error: Cannot export column \"ODD\" of row 2: " + c.message);
    }
    EXPECT_EQ(sink.rows.size(), 1u);
  }
}

// The grid's reads keep LOBs as their lengths: nothing is read for them.
TEST_F(OracleValueCells, JsonSinksDoNotAskForLobContents) {
  server->respond("SELECT DOC FROM DOCS",
                  {.rows = {.columns = {"DOC"},
                            .rows = {{OracleValue{.kind = OracleValueKind::kLob, .lob_form = oracle::LobForm::kLocator,
                                                  .length = 3}}}}});
  struct JsonRows : RowSink {
    void on_columns(const std::vector<std::string>&) override {}
    void on_row(std::vector<core::RawJson> row) override { cells.push_back(row.at(0).text); }
    std::vector<std::string> cells;
  } sink;
  const core::CancelToken cancel;
  with_engine_session(*provider, cancel, [&](EngineSession& session) { session.stream_rows("SELECT DOC FROM DOCS", sink); });
  EXPECT_EQ(sink.cells, std::vector<std::string>{"\"<LOB: 3 bytes, locator>\""});
  EXPECT_EQ(lob_contents_asked(), std::vector<bool>{false});
}

}  // namespace
}  // namespace oracle_value_cells_test
}  // namespace quorvel::db
