// The value cells a MySQL engine session hands an export, against the
// MariaDB test server: every value keeps the server's own bytes and gets the
// form an export needs to write it back, never the grid's JSON forms.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/cancel.hpp"
#include "db/model/row_sink.hpp"
#include "db/mysql/mysql_provider.hpp"
#include "db/provider/engine_ops.hpp"
#include "support/db_servers.hpp"
#include "support/value_rows.hpp"

namespace quorvel::db {
namespace {

using testing::KeptCell;
using testing::ValueRows;

// The piece is a std::string so that its length, not a NUL, ends it: "\0\xff"s repeated 300 times
// gives 600 bytes. A count of zero or less gives an empty string.
std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Stores all cases as the columns of a single row and reads that row back through the session's
// stream. Case i is column i of the table, the insert, the select and the received row, so a new
// type needs only one more entry.
TEST(MySqlValueCells, EveryTypeKeepsTheServersBytesWithItsForm) {
  QUORVEL_REQUIRE_MARIADB(server);
  MySqlProvider provider = open_mysql(server.record, server.password);
  using std::string_literals::operator""s;
  struct Case {
    std::string column;
    std::string type;
    std::string value;  // SQL of the stored value
    // The form and the exact bytes the sink must receive.
    KeptCell cell;
  };
  // Values pass through two layers of escapes: the first reaches the server as 'a''b\\c\nd 😀' and
  // is stored with one quote, one backslash and a line break. Expected bytes that hold a NUL need
  // the s suffix, since a plain literal would end at the NUL. For BIT(11), b'10000000101' is 1029,
  // or 0x0405, hence the two bytes 04 05.
  const std::vector<Case> cases{
      {"t_text", "TEXT", "'a''b\\\\c\\nd 😀'", {ValueForm::kText, "a'b\\c\nd 😀"}},
      {"t_empty", "VARCHAR(5)", "''", {ValueForm::kText, ""}},
      {"t_long", "LONGTEXT", "REPEAT('é', 40000)", {ValueForm::kText, repeated("é", 40000)}},
      {"t_long_blob", "LONGBLOB", "REPEAT(x'00ff', 300)", {ValueForm::kBinary, repeated("\0\xff"s, 300)}},
      {"t_null", "VARCHAR(5)", "NULL", {ValueForm::kNull, ""}},
      {"t_blob", "BLOB", "x'00270a5cff'", {ValueForm::kBinary, "\0'\n\\\xff"s}},
      {"t_uuid_sized", "BINARY(16)", "x'000102030405060708090a0b0c0d0e0f'",
       {ValueForm::kBinary, "\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f"s}},
      {"t_varbinary", "VARBINARY(8)", "x'6162'", {ValueForm::kBinary, "ab"}},
      {"t_bit", "BIT(11)", "b'10000000101'", {ValueForm::kBinary, "\x04\x05"s}},
      {"t_tiny_bool", "TINYINT(1)", "1", {ValueForm::kNumber, "1"}},
      {"t_unsigned", "BIGINT UNSIGNED", "18446744073709551615", {ValueForm::kNumber, "18446744073709551615"}},
      {"t_signed", "BIGINT", "-9223372036854775808", {ValueForm::kNumber, "-9223372036854775808"}},
      {"t_decimal", "DECIMAL(65,30)", "-99999999999999999999999999999999999.000000000000000000000000000001",
       {ValueForm::kNumber, "-99999999999999999999999999999999999.000000000000000000000000000001"}},
      {"t_float", "FLOAT", "0.1", {ValueForm::kNumber, "0.1"}},
      // Beyond the six digits both protocols' texts keep.
      {"t_float_third", "FLOAT", "1e0/3", {ValueForm::kNumber, "0.33333334"}},
      {"t_float_large", "FLOAT", "16777216", {ValueForm::kNumber, "16777216"}},
      {"t_double", "DOUBLE", "-1.7976931348623157e308", {ValueForm::kNumber, "-1.7976931348623157e308"}},
      {"t_year", "YEAR", "1901", {ValueForm::kNumber, "1901"}},
      {"t_date", "DATE", "'1000-01-01'", {ValueForm::kDate, "1000-01-01"}},
      {"t_zero_date", "DATE", "'0000-00-00'", {ValueForm::kDate, "0000-00-00"}},
      {"t_datetime", "DATETIME(6)", "'9999-12-31 23:59:59.999999'", {ValueForm::kTimestamp, "9999-12-31 23:59:59.999999"}},
      {"t_stamp", "TIMESTAMP(3) NULL", "'2024-01-02 03:04:05.678'", {ValueForm::kTimestamp, "2024-01-02 03:04:05.678"}},
      {"t_time", "TIME(6)", "'-838:59:59.000000'", {ValueForm::kText, "-838:59:59.000000"}},
      {"t_time_fraction", "TIME(6)", "'23:59:59.999999'", {ValueForm::kText, "23:59:59.999999"}},
      {"t_json", "JSON", "'{\"b\": 1, \"a\": [true, null]}'", {ValueForm::kJsonDocument, "{\"b\": 1, \"a\": [true, null]}"}},
      {"t_json_scalar", "JSON", "'\"str\"'", {ValueForm::kJsonDocument, "\"str\""}},
      {"t_enum", "ENUM('x','y z')", "'y z'", {ValueForm::kText, "y z"}},
      {"t_set", "SET('a','b')", "'a,b'", {ValueForm::kText, "a,b"}},
      {"t_point", "POINT", "ST_GeomFromText('POINT(1 2)')",
       {ValueForm::kBinary,
        "\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\xf0\x3f\x00\x00\x00\x00\x00\x00\x00\x40"s}},
  };
  // The three texts grow in step from the same index. The insert names no columns, so its values
  // must follow the table's column order. The closing brackets are added only when the statements
  // run.
  std::string create = "CREATE TABLE value_cells (";
  std::string insert = "INSERT INTO value_cells VALUES (";
  std::string select = "SELECT ";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string comma = i == 0 ? "" : ", ";
    create += comma + cases[i].column + " " + cases[i].type;
    insert += comma + cases[i].value;
    select += comma + cases[i].column;
  }
  // Declared outside the session's block because the checks read it after the session has ended.
  ValueRows sink;
  const core::CancelToken cancel;
  with_engine_session(provider, cancel, [&](EngineSession& session) {
    // Must come before the insert in the same session: the SQL mode decides whether the server
    // accepts '0000-00-00' and whether a backslash in a string is an escape.
    session.run("SET SESSION sql_mode = ''", {});
    // The table is not temporary, so one left by a run that failed before its last DROP would make
    // the CREATE fail.
    session.run("DROP TABLE IF EXISTS value_cells", {});
    session.run(create + ")", {});
    session.run(insert + ")", {});
    session.stream_rows(select + " FROM value_cells", sink);
    session.run("DROP TABLE value_cells", {});
  });
  // These sizes are asserted, not just expected, because the loop below indexes the row by case
  // and would read past its end if a column were missing.
  ASSERT_EQ(sink.columns.size(), cases.size());
  ASSERT_EQ(sink.rows.size(), 1u);
  ASSERT_EQ(sink.rows[0].size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].column);
    EXPECT_EQ(sink.rows[0][i], cases[i].cell);
  }
}

// A procedure's first row set is the export's, and the rest is read past; a
// statement the server cannot prepare (EXECUTE) comes through the text
// protocol. The session goes on after both.
TEST(MySqlValueCells, FirstRowSetOfAProcedureAndUnpreparableStatementsStream) {
  QUORVEL_REQUIRE_MARIADB(server);
  MySqlProvider provider = open_mysql(server.record, server.password);
  ValueRows procedure;
  ValueRows executed;
  ValueRows after;
  const core::CancelToken cancel;
  with_engine_session(provider, cancel, [&](EngineSession& session) {
    session.run("DROP PROCEDURE IF EXISTS value_two_sets", {});
    // The first set has two rows, a FLOAT and a NULL, so the stream must carry on over several
    // rows and still stop before column b.
    session.run("CREATE DEFINER = CURRENT_USER PROCEDURE value_two_sets() BEGIN SELECT CAST(1e0/3 AS FLOAT) AS a "
                "UNION ALL SELECT NULL; SELECT 2 AS b; END",
                {});
    session.stream_rows("CALL value_two_sets()", procedure);
    // A prepared name belongs to its connection, so PREPARE and EXECUTE must share this session.
    // The doubled quotes are one level of quoting: the server prepares SELECT x'00ff' AS bytes. As
    // the first statement after the CALL, it would also fail if results of the procedure were
    // still waiting to be read.
    session.run("PREPARE value_probe FROM 'SELECT x''00ff'' AS bytes'", {});
    session.stream_rows("EXECUTE value_probe", executed);
    session.stream_rows("SELECT 42 AS answer", after);
    session.run("DROP PROCEDURE value_two_sets", {});
  });
  using std::string_literals::operator""s;
  EXPECT_EQ(procedure.columns, std::vector<std::string>{"a"});
  // The second row is one default-built KeptCell, which the NULL must equal; it is not a row
  // without cells.
  EXPECT_EQ(procedure.rows, (std::vector<std::vector<KeptCell>>{{{ValueForm::kNumber, "0.33333334"}}, {{}}}));
  EXPECT_EQ(executed.rows, (std::vector<std::vector<KeptCell>>{{{ValueForm::kBinary, "\0\xff"s}}}));
  EXPECT_EQ(after.rows, (std::vector<std::vector<KeptCell>>{{{ValueForm::kNumber, "42"}}}));
}

// A JSON sink gets the grid's forms as before, from the same statement path.
TEST(MySqlValueCells, OtherSinksStillGetJsonCells) {
  QUORVEL_REQUIRE_MARIADB(server);
  MySqlProvider provider = open_mysql(server.record, server.password);
  // Overrides only the JSON callbacks, so it stands for a sink that does not ask for value cells.
  struct JsonRows : RowSink {
    void on_columns(const std::vector<std::string>&) override {}
    void on_row(std::vector<core::RawJson> row) override { rows.push_back(std::move(row)); }
    std::vector<std::vector<core::RawJson>> rows;
  } sink;
  const core::CancelToken cancel;
  with_engine_session(provider, cancel, [&](EngineSession& session) {
    // Both values are ones whose JSON form differs from the server's bytes: a time with a
    // fraction, and sixteen bytes of binary.
    session.stream_rows("SELECT CAST('2024-01-02 03:04:05.5' AS DATETIME(1)), x'000102030405060708090a0b0c0d0e0f'",
                        sink);
  });
  ASSERT_EQ(sink.rows.size(), 1u);
  ASSERT_EQ(sink.rows[0].size(), 2u);
  // The quotes belong to the JSON text. The fraction .5 is dropped here, whereas value cells keep
  // it, as t_stamp does with .678.
  EXPECT_EQ(sink.rows[0][0].text, "\"2024-01-02 03:04:05\"");
  // Sixteen bytes read as a UUID in this form, while the same bytes in t_uuid_sized stay raw
  // binary.
  EXPECT_EQ(sink.rows[0][1].text, "\"00010203-0405-0607-0809-0a0b0c0d0e0f\"");
}

}  // namespace
}  // namespace quorvel::db
