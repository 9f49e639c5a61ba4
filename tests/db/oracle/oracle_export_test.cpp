// A row of every Oracle type exported through the fake client as SQL, CSV
// and JSON: the files hold the values exactly, in literals Oracle reads back
// whatever the session's NLS formats.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/runtime.hpp"
#include "db/connection/connection_target.hpp"
#include "db/oracle/oracle_provider.hpp"
#include "db/provider/live_connection.hpp"
#include "fakes/fake_oracle.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"
#include "transfer/data_export.hpp"

namespace quorvel::db {
namespace oracle_export_test {
namespace {

using oracle::OracleValue;
using oracle::OracleValueKind;
using std::string_literals::operator""s;

TEST(OracleExport, ARowOfEveryTypeIsWrittenExactlyInEachFormat) {
  auto server = std::make_shared<fakes::FakeOracle>();
  oracle::OracleRows rows{
      .columns = {"TXT", "DOC", "RAWS", "NUM", "DBL", "NAN", "NEG_INF", "DAY", "BC_DAY", "STAMP", "STAMP_TZ", "SPAN",
                  "RID", "FLAG", "JDOC", "NOTHING"},
      .rows = {{fakes::ora_text("it's \\ \r\n 😀"), fakes::ora_text("{\"a\": 1}"),
                OracleValue{.kind = OracleValueKind::kBytes, .text = "\0'\xff"s},
                fakes::ora_number("-0.000000000000000000000000000000000000012345"),
                OracleValue{.kind = OracleValueKind::kFloat, .number = 0.1},
                OracleValue{.kind = OracleValueKind::kFloat, .number = NAN},
                OracleValue{.kind = OracleValueKind::kFloat, .number = -INFINITY},
                fakes::ora_moment(OracleValueKind::kDate, 0, false, 0, 0),
                OracleValue{.kind = OracleValueKind::kDate, .year = -4712, .month = 1, .day = 1},
                fakes::ora_moment(OracleValueKind::kTimestamp, 5, false, 0, 0),
                fakes::ora_moment(OracleValueKind::kTimestamp, 999'999, true, -3, -30), fakes::ora_text("+01 02:03:04.500000"),
                OracleValue{.kind = OracleValueKind::kRowId, .rowid_parts = {73000, 4, 135, 0}},
                OracleValue{.kind = OracleValueKind::kBoolean, .integer = 0},
                OracleValue{.kind = OracleValueKind::kJson, .text = "{\"k\":[1,\"v\"]}"}, fakes::ora_null()}}};
  server->respond("SELECT * FROM \"HR\".\"EVERY_TYPE\"", {.rows = rows});
  LiveConnection connection;
  connection.provider = open_oracle_with(
      ConnectionTarget{.db_type = DbType::kOracle, .host = "db.example", .port = 1521, .username = "hr"}, "pw", server);
  core::Runtime runtime;
  testing::TempDir folder;
  const auto exported = [&](transfer::ExportFormat format) {
    const std::filesystem::path file = folder.path() / "every_type.out";
    EXPECT_EQ(transfer::export_to_file(runtime, connection,
                                       transfer::ExportRequest{.table = TableRef{.schema = "HR", .name = "EVERY_TYPE"},
                                                               .format = format,
                                                               .file_path = file.string()},
                                       30, DbType::kOracle),
              1u);
    return testing::read_file_text(file);
  };

  EXPECT_EQ(exported(transfer::ExportFormat::kSql),
            "INSERT INTO \"HR\".\"EVERY_TYPE\" (\"TXT\", \"DOC\", \"RAWS\", \"NUM\", \"DBL\", \"NAN\", \"NEG_INF\", "
            "\"DAY\", \"BC_DAY\", \"STAMP\", \"STAMP_TZ\", \"SPAN\", \"RID\", \"FLAG\", \"JDOC\", \"NOTHING\") "
            "VALUES "
            "('it''s \\ \r\n 😀', '{\"a\": 1}', HEXTORAW('0027FF'), -0.000000000000000000000000000000000000012345, "
            "0.1, BINARY_DOUBLE_NAN, -BINARY_DOUBLE_INFINITY, "
            "TO_DATE('2024-02-29 23:59:58', 'SYYYY-MM-DD HH24:MI:SS'), "
            "TO_DATE('-4712-01-01 00:00:00', 'SYYYY-MM-DD HH24:MI:SS'), TIMESTAMP '2024-02-29 23:59:58.000005', "
            "TIMESTAMP '2024-02-29 23:59:58.999999 -03:30', '+01 02:03:04.500000', 'AAAR0oAAEAAAACHAAA', 0, "
            "'{\"k\":[1,\"v\"]}', NULL);\n");
  EXPECT_EQ(exported(transfer::ExportFormat::kCsv),
            "TXT,DOC,RAWS,NUM,DBL,NAN,NEG_INF,DAY,BC_DAY,STAMP,STAMP_TZ,SPAN,RID,FLAG,JDOC,NOTHING\n"
            "\"it's \\ \r\n 😀\",\"{\"\"a\"\": 1}\",0027FF,-0.000000000000000000000000000000000000012345,0.1,Nan,-Inf,"
            "2024-02-29 23:59:58,-4712-01-01 00:00:00,2024-02-29 23:59:58.000005,2024-02-29 23:59:58.999999 -03:30,+01 02:03:04.500000,"
            "AAAR0oAAEAAAACHAAA,0,\"{\"\"k\"\":[1,\"\"v\"\"]}\",\n");
  EXPECT_EQ(exported(transfer::ExportFormat::kJson),
            "[\n  {\n    \"TXT\": \"it's \\\\ \\r\\n 😀\",\n    \"DOC\": \"{\\\"a\\\": 1}\",\n"
            "    \"RAWS\": \"0027ff\",\n    \"NUM\": -0.000000000000000000000000000000000000012345,\n"
            "    \"DBL\": 0.1,\n    \"NAN\": \"Nan\",\n    \"NEG_INF\": \"-Inf\",\n"
            "    \"DAY\": \"2024-02-29 23:59:58\",\n    \"BC_DAY\": \"-4712-01-01 00:00:00\",\n    \"STAMP\": \"2024-02-29 23:59:58.000005\",\n"
            "    \"STAMP_TZ\": \"2024-02-29 23:59:58.999999 -03:30\",\n    \"SPAN\": \"+01 02:03:04.500000\",\n"
            "    \"RID\": \"AAAR0oAAEAAAACHAAA\",\n    \"FLAG\": false,\n"
            "    \"JDOC\": {\n      \"k\": [\n        1,\n        \"v\"\n      ]\n    },\n    \"NOTHING\": null\n  }\n]");
}

}  // namespace
}  // namespace oracle_export_test
}  // namespace quorvel::db
