/*
 * Checks how PostgreSQL values come out as JSON text in query results, by running casts on a live
 * server and comparing the text of the cells. The first test joins a table of cases into a single
 * SELECT, so a case's position in the table is also the index of its column in the one row
 * returned. The second covers an extension type and depends on its two connections being opened in
 * order.
 */
#include <gtest/gtest.h>

#include "db/postgres/pg_executor.hpp"
#include "support/db_servers.hpp"

namespace quorvel::db::postgres {
namespace {

struct Case {
  // Pasted as it stands into the select list, so it must be a single scalar expression.
  std::string expression;
  // Compared with the cell character for character, JSON quotes and escapes included: a string
  // carries its quotes, a number or null does not.
  std::string json;
};

// Every column type's JSON form, read back from one SELECT of casts; a
// value with none shows as the server's text, so only NULL is null.
TEST(PostgresValues, EveryColumnTypeHasItsJsonForm) {
  QUORVEL_REQUIRE_POSTGRES(server);
  // Numerics are strings that keep their scale (12.5 as numeric(10,2) gives "12.50"), while
  // integers and finite floats are bare numbers; 0.1 as float4 shows the digits of the float
  // widened to double. Instants are moved to UTC: 08:15:00.5+02 becomes 06:15:00.500. A plain
  // timestamp or time loses its fraction. The text of money follows the server's lc_monetary, so
  // that case needs a dollar locale.
  const std::vector<Case> cases = {
      {"'héllo'::text", "\"héllo\""},
      {"'x'::char(3)", "\"x  \""},
      {"'v'::varchar(5)", "\"v\""},
      {"'n'::name", "\"n\""},
      {"'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11'::uuid", "\"a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11\""},
      {"12.5::numeric(10,2)", "\"12.50\""},
      {"-7::numeric(5,0)", "\"-7\""},
      {"0.000001::numeric", "\"0.000001\""},
      {"0.00::numeric", "\"0.00\""},
      {"0::numeric(6,1)", "\"0.0\""},
      {"-0.000::numeric(10,3)", "\"0.000\""},
      {"0::numeric", "\"0\""},
      {"'NaN'::numeric", "\"NaN\""},
      {"'-Infinity'::numeric", "\"-Infinity\""},
      {"123456789012345678901234567890::numeric", "\"123456789012345678901234567890\""},
      {"9223372036854775807::int8", "9223372036854775807"},
      {"-5::int2", "-5"},
      {"7::int4", "7"},
      {"2.5::float8", "2.5"},
      {"0.1::float8", "0.1"},
      {"'NaN'::float8", "\"NaN\""},
      {"'-Infinity'::float8", "\"-Infinity\""},
      {"'Infinity'::float4", "\"Infinity\""},
      {"0.1::float4", "0.10000000149011612"},
      {"true", "true"},
      {"'{\"b\":1,\"a\":[true,null]}'::json", "{\"b\":1,\"a\":[true,null]}"},
      {"'{\"b\": 1,\n \"a\": 2}'::jsonb", "{\"a\":2,\"b\":1}"},
      {"'2024-03-01 08:15:00.5+02'::timestamptz", "\"2024-03-01 06:15:00.500 +0000\""},
      {"'2024-03-01 08:15:00.123456+00'::timestamptz", "\"2024-03-01 08:15:00.123456 +0000\""},
      {"'2024-03-01 00:15:00-05:30'::timestamptz", "\"2024-03-01 05:45:00 +0000\""},
      {"'2024-03-01 08:15:00.75'::timestamp", "\"2024-03-01 08:15:00\""},
      {"'2024-03-01'::date", "\"2024-03-01\""},
      {"'08:15:00.5'::time", "\"08:15:00\""},
      {"'24:00:00'::time", "\"00:00:00\""},
      {"'\\x0102ff'::bytea", "\"<binary 3 bytes>\""},
      {"''::bytea", "\"<binary 0 bytes>\""},
      {"ARRAY[1,2]", "\"{1,2}\""},
      {"ARRAY['a b', NULL]", "\"{\\\"a b\\\",NULL}\""},
      {"'1 day 02:00:00.5'::interval", "\"1 day 02:00:00.5\""},
      {"12.34::money", "\"$12.34\""},
      {"'10.0.0.1'::inet", "\"10.0.0.1\""},
      {"B'101'::varbit", "\"101\""},
      {"'[1,5)'::int4range", "\"[1,5)\""},
      {"'08:15:00+02'::timetz", "\"08:15:00+02\""},
      {"'infinity'::timestamp", "\"infinity\""},
      {"'-infinity'::timestamptz", "\"-infinity\""},
      {"'0044-03-15 10:00:00 BC'::timestamp", "\"0044-03-15 10:00:00 BC\""},
      {"'infinity'::date", "\"infinity\""},
      {"'0044-03-15 BC'::date", "\"0044-03-15 BC\""},
      {"NULL::int4", "null"},
      {"NULL::jsonb", "null"},
      {"NULL::bytea", "null"},
  };
  std::string select = "SELECT ";
  for (std::size_t i = 0; i < cases.size(); ++i) select += (i == 0 ? "" : ", ") + cases[i].expression;
  const PgOpened opened = pg_engine_connect(server.record, server.password);
  // The zone of the session must not change how an instant is shown.
  const QueryResult result =
      pg_run_statements(opened.handle, {select},
                        network::RunRequest{.timeout_secs = 10, .time_zone = SessionTimeZone{.name = "America/Lima"}})
          .result;
  ASSERT_EQ(result.rows.size(), 1u);
  // Stops here on a mismatch, since the loop below indexes the row by case number.
  ASSERT_EQ(result.rows[0].size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].expression);
    EXPECT_EQ(result.rows[0][i].text, cases[i].json);
  }
}

// citext is an extension type whose id differs per server; a connection
// opened after it was installed shows its values as text.
TEST(PostgresValues, CitextIsText) {
  QUORVEL_REQUIRE_POSTGRES(server);
  const PgOpened setup = pg_engine_connect(server.record, server.password);
  // Both statements can be repeated on a server that already has the schema and the extension. The
  // cast below names the schema because it is not on the default search path.
  pg_run_statements(setup.handle,
                    {"CREATE SCHEMA IF NOT EXISTS quorvel_extensions",
                     "CREATE EXTENSION IF NOT EXISTS citext SCHEMA quorvel_extensions"},
                    network::RunRequest{.timeout_secs = 30});
  // Opened only after the install has run: the setup connection was made before the type was sure
  // to exist.
  const PgOpened opened = pg_engine_connect(server.record, server.password);
  const QueryResult result =
      pg_run_statements(opened.handle, {"SELECT 'AbC'::quorvel_extensions.citext, NULL::quorvel_extensions.citext"},
                        network::RunRequest{.timeout_secs = 10})
          .result;
  ASSERT_EQ(result.rows.size(), 1u);
  // citext ignores case when comparing but keeps the spelling it was given.
  EXPECT_EQ(result.rows[0][0].text, "\"AbC\"");
  EXPECT_EQ(result.rows[0][1].text, "null");
}

}  // namespace
}  // namespace quorvel::db::postgres
