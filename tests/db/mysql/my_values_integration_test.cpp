#include <gtest/gtest.h>

#include "db/mysql/my_executor.hpp"
#include "support/db_servers.hpp"

namespace quorvel::db::mysql {
namespace {

struct Case {
  std::string expression;
  std::string json;
};

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Every column type's JSON form, read back from one SELECT of casts and of
// the columns of a small table (BIT, YEAR, SET and zero dates exist only as
// columns).
TEST(MySqlValues, EveryColumnTypeHasItsJsonForm) {
  QUORVEL_REQUIRE_MARIADB(server);
  const std::vector<Case> cases = {
      {"'héllo'", "\"héllo\""},
      {"CAST(x'000102030405060708090a0b0c0d0e0f' AS BINARY(16))", "\"00010203-0405-0607-0809-0a0b0c0d0e0f\""},
      {"x'61FF62'", "\"a\xEF\xBF\xBD" "b\""},
      {"CAST(12.5 AS DECIMAL(10,2))", "\"12.50\""},
      {"CAST(-7 AS DECIMAL(5,0))", "\"-7\""},
      {"CAST(18446744073709551615 AS UNSIGNED)", "18446744073709551615"},
      {"CAST(-9223372036854775808 AS SIGNED)", "-9223372036854775808"},
      {"CAST(0.1 AS FLOAT)", "0.10000000149011612"},
      {"CAST(0.1 AS DOUBLE)", "0.1"},
      {"CAST('2024-01-02 03:04:05.678901' AS DATETIME(6))", "\"2024-01-02 03:04:05\""},
      {"CAST('2024-01-02' AS DATE)", "\"2024-01-02\""},
      {"CAST('12:34:56.5' AS TIME(1))", "\"12:34:56\""},
      {"CAST('-01:02:03' AS TIME)", "\"-01:02:03\""},
      {"JSON_OBJECT('b', 1, 'a', 2)", "\"{\\\"b\\\": 1, \\\"a\\\": 2}\""},
      {"NULL", "null"},
      // MariaDB sends BIT with the UNSIGNED flag: a number, not a boolean.
      {"flag", "1"},
      {"bits", "5"},
      {"yr", "2024"},
      // Not NULL, so not null: the server's text, as the mariadb client shows it.
      {"zero_date", "\"0000-00-00\""},
      {"zero_stamp", "\"0000-00-00 00:00:00\""},
      // Bytes without a form of their own (GEOMETRY) read as lossy text.
      {"ST_GeomFromText('POINT(1 2)')",
       "\"" + repeated("\\u0000", 4) + repeated("\\u0001", 2) + repeated("\\u0000", 9) + "\xEF\xBF\xBD?" +
           repeated("\\u0000", 7) + "@\""},
      {"stamp", "\"2024-01-02 03:04:05\""},
      {"letters", "\"a,b\""},
      {"tiny_bool", "1"},
      {"binary_text", "\"abc\""},
      // MariaDB's JSON is a text type on the wire, so it stays a string.
      {"doc", "\"{\\\"b\\\":1,\\\"a\\\":[true,null]}\""},
  };
  std::string select = "SELECT ";
  for (std::size_t i = 0; i < cases.size(); ++i) select += (i == 0 ? "" : ", ") + cases[i].expression;
  select += " FROM typed_values";
  const MyOpened opened = my_engine_connect(server.record, server.password);
  const QueryResult result =
      my_run_statements(
          opened.handle,
          {"SET SESSION sql_mode = ''", "DROP TEMPORARY TABLE IF EXISTS typed_values",
           "CREATE TEMPORARY TABLE typed_values (flag BIT(1), bits BIT(3), yr YEAR, zero_date DATE, "
           "zero_stamp DATETIME, stamp TIMESTAMP(3) NULL, letters SET('a','b'), tiny_bool TINYINT(1), "
           "binary_text VARBINARY(10), doc JSON)",
           "INSERT INTO typed_values VALUES (b'1', b'101', 2024, '0000-00-00', '0000-00-00 00:00:00', "
           "'2024-01-02 03:04:05.678', 'a,b', 1, 'abc', '{\"b\":1,\"a\":[true,null]}')",
           select},
          network::RunRequest{.timeout_secs = 10})
          .result;
  ASSERT_EQ(result.rows.size(), 1u);
  ASSERT_EQ(result.rows[0].size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].expression);
    EXPECT_EQ(result.rows[0][i].text, cases[i].json);
  }
}

}  // namespace
}  // namespace quorvel::db::mysql
