// A PostgreSQL table of awkward values (every type family, NULL beside
// empty text, extremes, NaN and infinities, bytes with NUL and quotes,
// text with quotes, backslashes, line breaks and characters outside the
// BMP) exported in every format and loaded back with psql and with our own
// imports; the server compares each copy with the source by the text of
// every row.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/csv_reader.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "db/provider/db_provider.hpp"
#include "db/provider/live_connection.hpp"
#include "support/db_servers.hpp"
#include "support/file_text.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "transfer/csv_import.hpp"
#include "transfer/data_export.hpp"
#include "transfer/sql_insert_import.hpp"

namespace quorvel::transfer {
// Named after the file: a unity build compiles the program's test files
// together, where helpers of the same name would collide.
namespace postgres_export_round_trip_integration_test {

namespace fs = std::filesystem;

constexpr std::string_view kColumns =
    "id int PRIMARY KEY, t text, vc varchar(10), ch char(3), i2 smallint, i8 bigint, n numeric, f8 float8, "
    "f4 real, b boolean, d date, ts timestamp, tz timestamptz, tm time, ttz timetz, iv interval, u uuid, j json, "
    "jb jsonb, x xml, bin bytea, ia int[], ta text[], ip inet, ci cidr, mac macaddr, m money, pt point, "
    "vb varbit, r int4range, e rt_mood";

constexpr std::string_view kRows =
    "INSERT INTO rt_src VALUES "
    "(1, 'it''s \\ back' || chr(9) || 'tab' || chr(10) || 'lf' || chr(13) || 'cr \"q\" ünï \U0001F600', "
    "'a,b', 'x', -32768, 9223372036854775807, 12345678901234567890.123456789012345, 1.7976931348623157e308, "
    "3.4028235e38, true, '4713-01-01 BC', '294276-12-31 23:59:59.999999', '2024-02-29 23:30:00.5+05:30', "
    "'23:59:59.999999', '24:00:00+14', '-178000000 years 3 days 00:00:00.000001', "
    "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '{\"b\": 1,  \"a\": [1e400, \"x\\ny\"]}', '\"str\"', "
    "'<a q=\"1\">&amp;</a>', '\\x00275c0d0a22ff', '{1,NULL,-3}', '{\"a,b\",\"\\\"q\\\"\",\"back\\\\slash\",NULL,\"\"}', "
    "'2001:db8::1', '10.0.0.0/8', '08:00:2b:01:02:03', 12.34, '(1.5,-2)', B'10101', '[1,5)', 'happy'), "
    "(2, '', NULL, NULL, 0, 0, 'NaN', 'NaN', 'Infinity', false, 'infinity', '-infinity', 'infinity', '00:00:00', "
    "'00:00:00-12', '0', NULL, '0', '[]', '<e/>', '\\x', '{}', '{}', '0.0.0.0', '::/0', '00:00:00:00:00:00', "
    "-0.01, '(0,0)', B'0', 'empty', 'sad'), "
    "(3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
    "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL), "
    "(4, '\\N', 'NULL', '\\.', 1, -1, '-Infinity', '-Infinity', '-Infinity', true, '0001-01-01', "
    "'4713-01-01 00:00:00 BC', '0044-03-15 12:00:00+01 BC', '12:00:00.5', '12:00:00.25+05:30', '1 mon -1 days', "
    "'00000000-0000-0000-0000-000000000000', '{\"k\":\"\\u00e9\"}', '{\"n\": 0.1e-20}', '<r/>', '\\x27', "
    "'{{1,2},{3,4}}', '{\"\"}', '127.0.0.1/32', '192.168.0.0/16', 'ff:ff:ff:ff:ff:ff', -92233720368547758.08, "
    "'(-1e+300,5e-324)', B'1', '(,)', 'happy'), "
    "(5, ' ', ' ', ' ', 32767, -9223372036854775808, -0.000000000000000000001, 5e-324, 1.4e-45, false, "
    "'5874897-12-31', '2000-01-01 00:00:00', '1900-01-01 00:00:00+00', '00:00:00.000001', '23:59:59+00', "
    "'-1 hours', 'ffffffff-ffff-ffff-ffff-ffffffffffff', '\"\"', '{\"deep\": [[[[{}]]]]}', 'text only', "
    "'\\xff00', '{-2147483648}', '{\"\\t\"}', '::1', '2001:db8::/32', '01:23:45:67:89:ab', 0, '(0.1,0.2)', "
    "B'0000000001', '[-2147483648,2147483647)', 'sad')";

class PostgresExportRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    found = testing::test_db_server("QUORVEL_TEST_PG", db::DbType::kPostgresql);
    if (!found) {
      if (testing::db_servers_required()) FAIL() << "the QUORVEL_TEST_PG variables are missing";
      GTEST_SKIP() << "no test server (run scripts/servers/*.sh start)";
    }
    connection.emplace(db::LiveConnection{.provider = db::engine_connect(found->record, found->password, runtime)});
    run("DROP TABLE IF EXISTS rt_src, rt_twin, rt_csv_expected, rt_json");
    run("DROP TYPE IF EXISTS rt_mood");
    run("CREATE TYPE rt_mood AS ENUM ('sad', 'happy')");
    run("CREATE TABLE rt_src (" + std::string(kColumns) + ")");
    run(std::string(kRows));
    run("CREATE TABLE rt_twin (LIKE rt_src)");
  }

  db::QueryResult run(const std::string& sql) { return db::execute_sql(*connection, sql, 30); }

  // Writes the source rows to `file` with `table` as the SQL output's target.
  void export_rows(ExportFormat format, const fs::path& file, SqlExportVariant variant = SqlExportVariant::kInsertBatch,
                   const std::string& table = "rt_twin") {
    const ExportRequest request{.connection_id = "test",
                                .sql = "SELECT * FROM rt_src ORDER BY id",
                                .table = db::TableRef{.schema = "public", .name = table},
                                .format = format,
                                .file_path = file.string(),
                                .sql_options = SqlExportOptions{.batch_size = 2, .format_variant = variant}};
    EXPECT_EQ(export_to_file(runtime, *connection, request, 30, db::DbType::kPostgresql), 5u);
  }

  // Runs psql with `arguments`; its exit status. `options` go to the
  // server's session (PGOPTIONS).
  int psql(const std::string& arguments, const std::string& options = "") {
    const testing::ScopedEnv password("PGPASSWORD", found->password.c_str());
    const testing::ScopedEnv session("PGOPTIONS", options.c_str());
    const db::ConnectionTarget& record = found->record;
    return std::system(("psql -X -q -v ON_ERROR_STOP=1 -h " + record.host + " -p " + std::to_string(record.port) +
                        " -U " + record.username + " -d " + record.database + " " + arguments)
                           .c_str());
  }

  // The rows of one table missing from the other, both ways, each as the
  // server's text of its whole row ("" when they hold the same rows).
  std::string differences(const std::string& expected, const std::string& twin,
                          const std::string& row = "rt_row::text") {
    const std::string side_a = "SELECT " + row + " AS r FROM " + expected + " rt_row";
    const std::string side_b = "SELECT " + row + " AS r FROM " + twin + " rt_row";
    const db::QueryResult result =
        run("SELECT coalesce(string_agg(d, E'\\n' ORDER BY d), '') FROM ("
            "SELECT 'missing: ' || r AS d FROM (" + side_a + " EXCEPT ALL " + side_b + ") m UNION ALL "
            "SELECT 'extra: ' || r FROM (" + side_b + " EXCEPT ALL " + side_a + ") e) diff");
    return core::parse_json(result.rows.at(0).at(0).text).get<std::string>();
  }

  void empty_twin() { run("TRUNCATE rt_twin"); }

  core::Runtime runtime;
  std::optional<db::LiveConnection> connection;
  std::optional<testing::TestDbServer> found;
  testing::TempDir folder;
};

TEST_F(PostgresExportRoundTrip, InsertsLoadBackThroughPsqlUnderEitherStringSettingAndThroughOurImport) {
  const fs::path file = folder.path() / "rows.sql";
  export_rows(ExportFormat::kSql, file);
  for (const char* setting : {"on", "off"}) {
    SCOPED_TRACE(setting);
    ASSERT_EQ(psql("-f '" + file.string() + "'", std::string("-c standard_conforming_strings=") + setting), 0)
        << testing::read_file_text(file);
    EXPECT_EQ(differences("rt_src", "rt_twin"), "");
    empty_twin();
  }
  const ImportSqlInsertsResult imported = import_sql_insert_file(
      runtime, *connection,
      {.connection_id = "test", .table = {.schema = "public", .name = "rt_twin"}, .file_path = file.string()}, 30);
  EXPECT_EQ(imported, (ImportSqlInsertsResult{.imported = 3, .skipped = 0, .errors = {}}));
  EXPECT_EQ(differences("rt_src", "rt_twin"), "");
}

TEST_F(PostgresExportRoundTrip, CopyBlockLoadsBackThroughPsql) {
  const fs::path file = folder.path() / "copy.sql";
  export_rows(ExportFormat::kSql, file, SqlExportVariant::kCopyPostgres);
  ASSERT_EQ(psql("-f '" + file.string() + "'"), 0) << testing::read_file_text(file);
  EXPECT_EQ(differences("rt_src", "rt_twin"), "");
}

std::vector<std::vector<std::string>> csv_records(const fs::path& file) {
  std::ifstream input(file, std::ios::binary);
  core::CsvReader reader(input, {});
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> fields;
  while (reader.next_record(fields)) records.push_back(fields);
  return records;
}

TEST_F(PostgresExportRoundTrip, CsvHoldsWhatPsqlWritesAndLoadsBackThroughCopyAndOurImport) {
  const fs::path ours = folder.path() / "ours.csv";
  const fs::path theirs = folder.path() / "psql.csv";
  export_rows(ExportFormat::kCsv, ours);
  ASSERT_EQ(psql("-c \"\\copy (SELECT * FROM rt_src ORDER BY id) TO '" + theirs.string() + "' CSV HEADER\""), 0);
  // Field for field (psql alone quotes an empty text, to tell it from NULL).
  EXPECT_EQ(csv_records(ours), csv_records(theirs));

  // The empty text is the one value CSV cannot keep: it comes back NULL.
  run("DROP TABLE IF EXISTS rt_csv_expected");
  run("CREATE TABLE rt_csv_expected AS SELECT * FROM rt_src");
  run("UPDATE rt_csv_expected SET t = NULL WHERE t = ''");
  ASSERT_EQ(psql("-c \"\\copy rt_twin FROM '" + ours.string() + "' CSV HEADER\""), 0);
  EXPECT_EQ(differences("rt_csv_expected", "rt_twin"), "");
  empty_twin();
  EXPECT_EQ(import_csv_file(runtime, *connection,
                            {.connection_id = "test",
                             .table = {.schema = "public", .name = "rt_twin"},
                             .file_path = ours.string(),
                             .column_mapping = {},
                             .has_header = true}),
            5u);
  EXPECT_EQ(differences("rt_csv_expected", "rt_twin"), "");
}

TEST_F(PostgresExportRoundTrip, JsonHoldsTheServersValues) {
  const fs::path file = folder.path() / "rows.json";
  export_rows(ExportFormat::kJson, file);
  const std::string text = testing::read_file_text(file);
  // Numbers, booleans and documents as JSON; binary as hex; the rest text.
  // (The server reads the file: a document may hold numbers no double
  // holds.)
  const db::QueryResult kinds = run(
      "SELECT string_agg(concat_ws(' ', json_typeof(e->'i8'), json_typeof(e->'n'), json_typeof(e->'b'), "
      "json_typeof(e->'jb'), e->>'jb', e->>'bin', e->>'ia', e->>'f8', json_typeof(e->'j'), json_typeof(e->'t')), "
      "' | ' ORDER BY n) FROM json_array_elements($rt$" + text + "$rt$) WITH ORDINALITY AS a(e, n) WHERE n <= 3");
  EXPECT_EQ(core::parse_json(kinds.rows.at(0).at(0).text).get<std::string>(),
            "number number boolean string str 00275c0d0a22ff {1,NULL,-3} 1.7976931348623157e+308 object string | "
            "number string boolean array []  {} NaN number string | "
            "null null null null null null");
  EXPECT_NE(text.find("\"n\": 12345678901234567890.123456789012345,"), std::string::npos);

  // The server reads the file back: JSON numbers as exact numerics, strings
  // by each column's input, documents as themselves; a json document's
  // blanks are the file's layout, so it is compared as jsonb.
  run("DROP TABLE IF EXISTS rt_json");
  run("CREATE TABLE rt_json (LIKE rt_src)");
  run("ALTER TABLE rt_json ALTER COLUMN bin TYPE text");
  run("INSERT INTO rt_json SELECT * FROM json_populate_recordset(NULL::rt_json, $rt$" + text + "$rt$)");
  run("ALTER TABLE rt_json ALTER COLUMN bin TYPE bytea USING decode(bin, 'hex')");
  EXPECT_EQ(differences("rt_src", "rt_json", "(to_jsonb(rt_row) - 'j')::text || coalesce(rt_row.j::jsonb::text, 'NULL')"), "");
}

}  // namespace postgres_export_round_trip_integration_test
}  // namespace quorvel::transfer
