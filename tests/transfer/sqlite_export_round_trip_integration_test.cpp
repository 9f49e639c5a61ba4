// An SQLite table of awkward values (every storage class, NULL beside empty
// text, integer extremes, infinities, doubles whose shortest text is
// easily misread, blobs with NUL and quotes, text with quotes, backslashes,
// line breaks and characters outside the BMP) exported in every format and
// loaded back with the sqlite3 shell and with our own imports; SQLite
// compares each copy with the source, value and storage class alike.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/app_error.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "db/provider/db_provider.hpp"
#include "db/provider/live_connection.hpp"
#include "support/file_text.hpp"
#include "support/sqlite_rows.hpp"
#include "support/temp_dir.hpp"
#include "transfer/csv_import.hpp"
#include "transfer/data_export.hpp"
#include "transfer/sql_insert_import.hpp"

namespace quorvel::transfer {
// Named after the file: a unity build compiles the program's test files
// together, where helpers of the same name would collide.
namespace sqlite_export_round_trip_integration_test {

namespace fs = std::filesystem;

// `v` has no type, so it keeps whatever storage class it is given: a REAL
// written as "1" would come back an INTEGER there.
constexpr std::string_view kCreate =
    "CREATE TABLE {} (id integer PRIMARY KEY, t text, r real, i integer, b blob, n numeric, v)";

constexpr std::string_view kRows =
    "INSERT INTO rt_src VALUES "
    "(1, 'it''s \\ back\ttab\nlf\rcr \"q\" ünï \U0001F600', 0.1, "
    "9223372036854775807, x'00275c0d0a22ff', 12345678901234567890, 1.0), "
    "(2, '', 9e999, -9223372036854775808, x'', 0, 'text'), "
    "(3, NULL, NULL, NULL, NULL, NULL, NULL), "
    "(4, 'NULL', -9e999, 0, x'ff', -0.5, x'00'), "
    "(5, ' ', 5e-324, 1, x'27', 1e300, 0.30000000000000004), "
    "(6, 'x', 1.7976931348623157e308, -1, x'5c', 2.5, 2.2250738585072014e-308), "
    "(7, 'y', 1.0 / 3, 2, x'0a', 4.35, 9007199254740993.0), "
    "(8, 'z', 123456789.12345679, 3, x'22', 1e-7, -1e-320)";

std::string named(std::string_view text, const std::string& name) {
  std::string out(text);
  out.replace(out.find("{}"), 2, name);
  return out;
}

class SqliteExportRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::sqlite_exec(file, named(kCreate, "rt_src") + ";" + std::string(kRows) + ";" + named(kCreate, "rt_twin"));
    connection.emplace(db::LiveConnection{
        .provider = db::engine_connect(db::ConnectionTarget{.id = "test", .db_type = db::DbType::kSqlite,
                                                            .database = file.string(), .timeout_secs = 10},
                                       "", runtime)});
  }

  void export_rows(ExportFormat format, const fs::path& out) {
    const ExportRequest request{.connection_id = "test",
                                .sql = "SELECT * FROM rt_src ORDER BY id",
                                .table = db::TableRef{.schema = "main", .name = "rt_twin"},
                                .format = format,
                                .file_path = out.string(),
                                .sql_options = SqlExportOptions{.batch_size = 3}};
    EXPECT_EQ(export_to_file(runtime, *connection, request, 10, db::DbType::kSqlite), 8u);
  }

  // The sqlite3 shell on the database with `input` on its standard input;
  // its exit status.
  int shell(const fs::path& input) {
    return std::system(("sqlite3 -bail '" + file.string() + "' < '" + input.string() + "'").c_str());
  }

  // The rows of `select_list` over one table missing from the other, both
  // ways ("" when none): each value with its storage class, so 1 and 1.0
  // and a blob and its text differ.
  std::string differences(const std::string& expected, const std::string& twin,
                          const std::string& select_list = "id, t, typeof(t), r, typeof(r), i, typeof(i), b, "
                                                           "typeof(b), n, typeof(n), v, typeof(v)") {
    const std::string a = "SELECT " + select_list + " FROM " + expected;
    const std::string b = "SELECT " + select_list + " FROM " + twin;
    std::string out;
    for (const testing::Row& row : testing::sqlite_rows(
             file, "SELECT 'missing', * FROM (" + a + " EXCEPT " + b + ") UNION ALL SELECT 'extra', * FROM (" + b +
                       " EXCEPT " + a + ")")) {
      for (const std::string& value : row) out += value + "|";
      out += "\n";
    }
    return out;
  }

  void empty_twin() { testing::sqlite_exec(file, "DELETE FROM rt_twin"); }

  testing::TempDir folder;
  fs::path file = folder.path() / "values.sqlite";
  core::Runtime runtime;
  std::optional<db::LiveConnection> connection;
};

TEST_F(SqliteExportRoundTrip, InsertsLoadBackThroughTheShellAndOurImport) {
  const fs::path sql = folder.path() / "rows.sql";
  export_rows(ExportFormat::kSql, sql);
  ASSERT_EQ(shell(sql), 0) << testing::read_file_text(sql);
  EXPECT_EQ(differences("rt_src", "rt_twin"), "") << testing::read_file_text(sql);
  empty_twin();
  const ImportSqlInsertsResult imported = import_sql_insert_file(
      runtime, *connection, {.connection_id = "test", .table = {.schema = "main", .name = "rt_twin"},
                             .file_path = sql.string()},
      10);
  EXPECT_EQ(imported, (ImportSqlInsertsResult{.imported = 3, .skipped = 0, .errors = {}}));
  EXPECT_EQ(differences("rt_src", "rt_twin"), "");
}

TEST_F(SqliteExportRoundTrip, CsvLoadsBackThroughTheShellAndOurImportAsDocumented) {
  const fs::path csv = folder.path() / "rows.csv";
  export_rows(ExportFormat::kCsv, csv);
  // CSV keeps the typed columns' values, infinities included; blobs come
  // back as their hex text, and the untyped column as text. Our import
  // reads an empty field (an empty text or blob, or NULL) as NULL, the
  // shell as an empty text.
  const std::string typed = "id, t, typeof(t), r, typeof(r), i, typeof(i), n, typeof(n), b";
  testing::sqlite_exec(file,
                       "CREATE TABLE rt_expected AS SELECT id, nullif(t, '') AS t, r, i, n, lower(hex(b)) AS b "
                       "FROM rt_src WHERE 0;"
                       "INSERT INTO rt_expected SELECT id, nullif(t, ''), r, i, n, nullif(lower(hex(b)), '') "
                       "FROM rt_src");
  EXPECT_EQ(import_csv_file(runtime, *connection,
                            {.connection_id = "test",
                             .table = {.schema = "main", .name = "rt_twin"},
                             .file_path = csv.string(),
                             .column_mapping = {},
                             .has_header = true}),
            8u);
  EXPECT_EQ(differences("rt_expected", "rt_twin", typed), "") << testing::read_file_text(csv);
  empty_twin();

  const fs::path commands = folder.path() / "import.txt";
  {
    std::ofstream out(commands);
    out << ".import --csv --skip 1 '" << csv.string() << "' rt_twin\n";
  }
  ASSERT_EQ(shell(commands), 0);
  testing::sqlite_exec(file, "UPDATE rt_expected SET t = coalesce(t, ''), r = coalesce(r, ''), i = coalesce(i, ''), "
                             "n = coalesce(n, ''), b = coalesce(b, '')");
  EXPECT_EQ(differences("rt_expected", "rt_twin", typed), "");
}

TEST_F(SqliteExportRoundTrip, JsonHoldsTheStoredValues) {
  const fs::path json = folder.path() / "rows.json";
  export_rows(ExportFormat::kJson, json);
  const core::Json rows = core::parse_json(testing::read_file_text(json));
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[0]["b"], "00275c0d0a22ff");
  EXPECT_EQ(rows[0]["v"].dump(), "1.0");
  EXPECT_EQ(rows[1]["r"], "Inf");
  EXPECT_EQ(rows[3]["r"], "-Inf");
  EXPECT_EQ(rows[1]["t"], "");
  EXPECT_TRUE(rows[2]["t"].is_null());

  // SQLite reads the file's numbers back itself, so each must be the
  // stored double exactly.
  const fs::path commands = folder.path() / "load.sql";
  {
    std::ofstream out(commands);
    out << "INSERT INTO rt_twin SELECT value ->> 'id', value ->> 't', value ->> 'r', value ->> 'i', value ->> 'b', "
           "value ->> 'n', value ->> 'v' FROM json_each(readfile('"
        << json.string() << "'));\n";
  }
  ASSERT_EQ(shell(commands), 0);
  testing::sqlite_exec(file,
                       "CREATE TABLE rt_expected (id integer PRIMARY KEY, t text, r real, i integer, b blob, "
                       "n numeric, v);"
                       "INSERT INTO rt_expected SELECT id, t, CASE WHEN r = 9e999 THEN 'Inf' WHEN r = -9e999 THEN "
                       "'-Inf' ELSE r END, i, CASE WHEN b IS NULL THEN NULL ELSE lower(hex(b)) END, n, "
                       "CASE typeof(v) WHEN 'blob' THEN lower(hex(v)) ELSE v END FROM rt_src");
  EXPECT_EQ(differences("rt_expected", "rt_twin"), "") << testing::read_file_text(json);
}

// A text that is not UTF-8 has no JSON form: the export fails naming it and
// leaves no file, while the other formats keep its bytes.
TEST_F(SqliteExportRoundTrip, JsonRefusesTextThatIsNotUtf8AndNamesIt) {
  const fs::path json = folder.path() / "bytes.json";
  ExportRequest request{.connection_id = "test",
                        .sql = "SELECT 1 AS id, CAST(x'636166e9' AS TEXT) AS t",
                        .format = ExportFormat::kJson,
                        .file_path = json.string()};
  try {
    export_to_file(runtime, *connection, request, 10, db::DbType::kSqlite);
    FAIL() << "exported " << testing::read_file_text(json);
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.display(),
              "Query error: Cannot export column \"t\" of row 1: the text is not UTF-8, which JSON cannot hold");
  }
  EXPECT_FALSE(fs::exists(json));
  request.format = ExportFormat::kSql;
  request.table = db::TableRef{.schema = "main", .name = "rt_twin"};
  request.sql = "SELECT 1 AS id, CAST(x'636166e9' AS TEXT) AS t";
  const fs::path sql = folder.path() / "bytes.sql";
  request.file_path = sql.string();
  EXPECT_EQ(export_to_file(runtime, *connection, request, 10, db::DbType::kSqlite), 1u);
  ASSERT_EQ(shell(sql), 0);
  EXPECT_EQ(testing::sqlite_rows(file, "SELECT hex(t), typeof(t) FROM rt_twin"),
            (std::vector<testing::Row>{{"636166E9", "text"}}));
}

}  // namespace sqlite_export_round_trip_integration_test
}  // namespace quorvel::transfer
