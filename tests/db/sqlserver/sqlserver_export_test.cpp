// A row of every SQL Server type exported through the fake client as SQL,
// CSV and JSON: the files hold the values exactly, in literals SQL Server
// reads back whatever its DATEFORMAT and language.

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/runtime.hpp"
#include "db/connection/connection_target.hpp"
#include "db/provider/live_connection.hpp"
#include "db/sqlserver/sqlserver_provider.hpp"
#include "fakes/fake_sqlserver.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"
#include "transfer/data_export.hpp"

namespace quorvel::db {
namespace sqlserver_export_test {
namespace {

using odbc::Cell;
using odbc::CellKind;
using std::string_literals::operator""s;

// One row is exported three times from the same scripted reply, so differences between the files
// come from the format alone. The values sit at the edges of their types: the smallest bigint, the
// most negative double, the first and last dates, and text with quotes, a backslash, a line break
// and an emoji.
TEST(SqlServerExport, ARowOfEveryTypeIsWrittenExactlyInEachFormat) {
  auto server = std::make_shared<fakes::FakeSqlServer>();
  // Answers the version query that opening the connection sends.
  server->respond("SELECT @@VERSION", {.result_sets = {{.columns = {fakes::fake_column("", "nvarchar")},
                                                        .rows = {{fakes::text_cell("Microsoft SQL Server 2022")}}}}});
  // The number after a type is the count of decimal digits, and it shapes the output: with 10, the
  // decimal -.5 is written as -0.5000000000, and with 3, a datetime of 3'000'000 nanoseconds ends
  // in .003. The real cell holds 0.1F widened to double, which is no longer exactly 0.1, yet must
  // be written as 0.1. The GUID bytes are already in the order they are printed. The s suffix on
  // the GUID and binary literals keeps their zero bytes, which would otherwise end the string.
  fakes::FakeResultSet set{
      .columns = {fakes::fake_column("flag", "bit"), fakes::fake_column("big", "bigint"),
                  fakes::fake_column("r", "real"), fakes::fake_column("f", "float"),
                  fakes::fake_column("d", "decimal", 10), fakes::fake_column("m", "money", 4),
                  fakes::fake_column("g", "uniqueidentifier"), fakes::fake_column("dt2", "datetime2", 7),
                  fakes::fake_column("dt", "datetime", 3), fakes::fake_column("day", "date"),
                  fakes::fake_column("tm", "time", 7), fakes::fake_column("dto", "datetimeoffset", 7),
                  fakes::fake_column("bin", "varbinary"), fakes::fake_column("txt", "nvarchar"),
                  fakes::fake_column("empty", "nvarchar"), fakes::fake_column("nothing", "int")},
      .rows = {{fakes::bool_cell(true), fakes::int_cell(std::numeric_limits<std::int64_t>::min()),
                Cell{.kind = CellKind::kReal, .number = static_cast<double>(0.1F)},
                Cell{.kind = CellKind::kDouble, .number = -1.7976931348623157e308},
                Cell{.kind = CellKind::kDecimal, .text = "-.5"},
                Cell{.kind = CellKind::kDecimal, .text = "-922337203685477.5808"},
                Cell{.kind = CellKind::kGuid,
                     .text = "\x6f\x96\x19\xff\x8b\x86\xd0\x11\xb4\x2d\x00\xc0\x4f\xc9\x64\xff"s},
                fakes::stamp_cell(9999, 12, 31, 23, 59, 59, 999'999'900), fakes::stamp_cell(2024, 2, 29, 3, 4, 5, 3'000'000),
                Cell{.kind = CellKind::kDate, .year = 1, .month = 1, .day = 1},
                Cell{.kind = CellKind::kTime, .hour = 23, .minute = 59, .second = 59, .nanos = 999'999'900},
                Cell{.kind = CellKind::kOther, .text = "2024-01-02 03:04:05.1234567 -05:30"},
                Cell{.kind = CellKind::kBytes, .text = "\0'\xff"s}, fakes::text_cell("it's \\ \r\n 😀"),
                fakes::text_cell(""), fakes::null_cell()}}};
  // Registered under the query the export is expected to send, with schema and table in brackets.
  server->respond("SELECT * FROM [dbo].[every_type]", {.result_sets = {set}});
  LiveConnection connection;
  connection.provider = open_sqlserver_with(ConnectionTarget{.db_type = DbType::kSqlserver, .host = "h", .port = 1433,
                                                             .username = "sa", .database = "shop", .timeout_secs = 30},
                                            "secret", server);
  core::Runtime runtime;
  testing::TempDir folder;
  // Every format writes to the same path, so the file has to be read back before the next export
  // replaces it. The check on the row count is an EXPECT because an ASSERT cannot be used in a
  // lambda that returns a value.
  const auto exported = [&](transfer::ExportFormat format) {
    const std::filesystem::path file = folder.path() / "every_type.out";
    EXPECT_EQ(transfer::export_to_file(runtime, connection,
                                       transfer::ExportRequest{.table = TableRef{.schema = "dbo", .name = "every_type"},
                                                               .format = format,
                                                               .file_path = file.string()},
                                       30, DbType::kSqlserver),
              1u);
    return testing::read_file_text(file);
  };

  // Date and time are joined by a T, and the offset follows without a blank, forms that do not
  // depend on the session's date order. Text and the GUID take the N prefix with inner quotes
  // doubled, binary becomes a 0x number, and the empty string N'' stays distinct from NULL.
  EXPECT_EQ(exported(transfer::ExportFormat::kSql),
            "INSERT INTO [dbo].[every_type] ([flag], [big], [r], [f], [d], [m], [g], [dt2], [dt], [day], [tm], [dto], "
            "[bin], [txt], [empty], [nothing]) VALUES (1, -9223372036854775808, 0.1, -1.7976931348623157e+308, "
            "-0.5000000000, -922337203685477.5808, N'6F9619FF-8B86-D011-B42D-00C04FC964FF', "
            "'9999-12-31T23:59:59.9999999', '2024-02-29T03:04:05.003', '0001-01-01', N'23:59:59.9999999', "
            "'2024-01-02T03:04:05.1234567-05:30', 0x0027FF, N'it''s \\ \r\n 😀', N'', NULL);\n");
  // Only the field with a line break is quoted here, and its apostrophe is left single. The empty
  // string and NULL both become an empty field, so a reader of the CSV cannot tell them apart.
  EXPECT_EQ(exported(transfer::ExportFormat::kCsv),
            "flag,big,r,f,d,m,g,dt2,dt,day,tm,dto,bin,txt,empty,nothing\n"
            "1,-9223372036854775808,0.1,-1.7976931348623157e+308,-0.5000000000,-922337203685477.5808,"
            "6F9619FF-8B86-D011-B42D-00C04FC964FF,9999-12-31 23:59:59.9999999,2024-02-29 03:04:05.003,0001-01-01,"
            "23:59:59.9999999,2024-01-02 03:04:05.1234567 -05:30,0x0027FF,\"it's \\ \r\n 😀\",,\n");
  // Numbers are written unquoted with all their digits, including the bigint and the padded
  // decimals, so a parser that reads them as doubles may round them. The bit becomes true, binary
  // is lower-case hex without the 0x prefix, and the empty string and null remain distinct.
  EXPECT_EQ(exported(transfer::ExportFormat::kJson),
            "[\n  {\n    \"flag\": true,\n    \"big\": -9223372036854775808,\n    \"r\": 0.1,\n"
            "    \"f\": -1.7976931348623157e+308,\n    \"d\": -0.5000000000,\n    \"m\": -922337203685477.5808,\n"
            "    \"g\": \"6F9619FF-8B86-D011-B42D-00C04FC964FF\",\n    \"dt2\": \"9999-12-31 23:59:59.9999999\",\n"
            "    \"dt\": \"2024-02-29 03:04:05.003\",\n    \"day\": \"0001-01-01\",\n"
            "    \"tm\": \"23:59:59.9999999\",\n    \"dto\": \"2024-01-02 03:04:05.1234567 -05:30\",\n"
            "    \"bin\": \"0027ff\",\n    \"txt\": \"it's \\\\ \\r\\n 😀\",\n    \"empty\": \"\",\n"
            "    \"nothing\": null\n  }\n]");
}

}  // namespace
}  // namespace sqlserver_export_test
}  // namespace quorvel::db
