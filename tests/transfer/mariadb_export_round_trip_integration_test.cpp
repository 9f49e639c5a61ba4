// MariaDB exports give back what the table holds: a table of awkward values
// exported by the built binary as SQL, CSV and JSON, loaded again by the
// mariadb client (`mariadb <`, LOAD DATA LOCAL INFILE) and by our own
// imports, and compared row for row by the server itself.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "support/db_servers.hpp"
#include "support/file_text.hpp"
#include "support/quorvel_process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quorvel {
// Named after the file: a unity build compiles the program's test files
// together, where helpers of the same name would collide.
namespace mariadb_export_round_trip_integration_test {
namespace {

namespace fs = std::filesystem;

struct Column {
  std::string name;
  std::string type;
  // CSV writes NULL and the empty text alike, so an empty value comes back
  // NULL in these columns.
  bool empty_reads_null = false;
  // Its values are bytes: raw in CSV, hexadecimal in JSON.
  bool binary = false;
};

// Every type family MariaDB's catalog knows, once.
const std::vector<Column> kColumns{
    {"t", "TEXT", true},          {"v", "VARCHAR(20)", true},            {"bl", "BLOB", true, true},
    {"b16", "BINARY(16)", false, true}, {"vb", "VARBINARY(20)", true, true}, {"bt", "BIT(11)", false, true},
    {"tb", "TINYINT(1)"},         {"ub", "BIGINT UNSIGNED"},             {"sb", "BIGINT"},
    {"dc", "DECIMAL(65,30)"},     {"fl", "FLOAT"},                       {"db", "DOUBLE"},
    {"yr", "YEAR"},               {"d", "DATE"},                         {"dt", "DATETIME(6)"},
    {"ts", "TIMESTAMP(6) NULL"},  {"tm", "TIME(6)"},                     {"j", "JSON"},
    {"en", "ENUM('a','b c')"},    {"st", "SET('x','y')", true},          {"g", "POINT", false, true},
};

// Row 1 awkward values, row 2 NULLs, rows 3 and 4 the extremes and the empty
// values beside them.
const char* const kRows =
    "(1, CONCAT('it''s \\\\ back', CHAR(9), 'tab', CHAR(10), 'lf', CHAR(13), 'cr ünï € 😀 \"q\"'), 'a,b', "
    "x'00272c0a5c22ff0d', x'000102030405060708090a0b0c0d0e0f', x'2c22', b'10000000101', 1, "
    "18446744073709551615, -9223372036854775808, "
    "-99999999999999999999999999999999999.000000000000000000000000000001, -3.40282e38, 1.7976931348623157e308, "
    "2155, '9999-12-31', '9999-12-31 23:59:59.999999', '2038-01-19 03:14:07.999999', '838:59:59.000000', "
    "'{\"k\": \"v \\\\\"q\\\\\"\", \"n\": [1, 2.5, null]}', 'b c', 'x,y', ST_GeomFromText('POINT(1 2)')), "
    "(2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
    "NULL, NULL, NULL, NULL), "
    "(3, '', '', x'', x'00', x'00', b'0', 0, 0, 0, 0, 1e0/3, 0, 1901, '1000-01-01', '1000-01-01 00:00:00.000000', "
    "'2000-01-01 00:00:00.5', '-838:59:59.000000', '\"str\"', 'a', '', ST_GeomFromText('POINT(-0.5 1e300)')), "
    "(4, 'say \"hi\", ok\\\\N', '\\\\N', x'5c4e', x'ff', x'', b'11111111111', -128, 1, 9223372036854775807, "
    "0.000000000000000000000000000001, 1.17549e-38, 2.2250738585072014e-308, 2000, '0000-00-00', "
    "'2024-02-29 12:00:00.000001', '2024-02-29 12:00:00.000001', '23:59:59.999999', '[]', 'a', 'y', NULL)";

std::string json_quoted(const std::string& text) { return core::Json(text).dump(); }

// Runs a shell command line; its exit status.
int shell(const std::string& command) { return std::system(command.c_str()); }

class MariaDbExportRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    server = testing::test_db_server("QUORVEL_TEST_MY", db::DbType::kMariadb);
    if (!server) {
      if (testing::db_servers_required()) FAIL() << "the QUORVEL_TEST_MY variables are missing";
      GTEST_SKIP() << "no test server (run scripts/servers/*.sh start)";
    }
    const db::ConnectionTarget& record = server->record;
    const core::Json saved = app.ok(
        "save_connection",
        R"({"input":{"projectId":"p","name":"n","dbType":"mariadb","host":")" + record.host + R"(","port":)" +
            std::to_string(record.port) + R"(,"username":")" + record.username + R"(","database":")" +
            record.database + R"(","password":)" + json_quoted(server->password) +
            R"(,"sslMode":"disable","pinned":false,"timeoutSecs":20,"readOnly":false}})");
    id = saved.at("id").get<std::string>();
    app.ok("connect", R"({"id":")" + id + R"("})");
    create_table("rt_src");
    run(std::string("INSERT INTO rt_src VALUES ") + kRows);
  }

  core::Json run(const std::string& sql) {
    return app.ok("execute_query", R"({"connectionId":")" + id + R"(","sql":)" + json_quoted(sql) +
                                       R"(,"skipHistory":true,"onEvent":"__CHANNEL__:1"})");
  }
  void create_table(const std::string& name) {
    std::string create = "CREATE TABLE " + name + " (id INT PRIMARY KEY";
    for (const Column& column : kColumns) create += ", " + column.name + " " + column.type;
    run("DROP TABLE IF EXISTS " + name);
    run(create + ") DEFAULT CHARSET=utf8mb4");
  }
  std::string table_json(const std::string& name) const {
    return R"({"schema":)" + json_quoted(server->record.database) + R"(,"name":)" + json_quoted(name) + "}";
  }
  std::string request(const std::string& fields) const {
    return R"({"request":{"connectionId":")" + id + "\"," + fields + "}}";
  }
  // Exports the source table in `format` with `extra` request fields.
  fs::path export_source(const std::string& format, const std::string& extra = "") {
    const fs::path file = home.path() / ("rt." + format);
    std::string select = "SELECT id";
    for (const Column& column : kColumns) select += ", " + column.name;
    EXPECT_EQ(app.ok("export_data", request(R"("sql":)" + json_quoted(select + " FROM rt_src ORDER BY id") +
                                            R"(,"format":")" + format + R"(","filePath":)" +
                                            json_quoted(file.string()) + extra)),
              4);
    return file;
  }
  // Runs the mariadb client with `arguments` on the test database.
  int mariadb(const std::string& arguments) {
    const db::ConnectionTarget& record = server->record;
    const testing::ScopedEnv password("MYSQL_PWD", server->password.c_str());
    return shell("mariadb --protocol=tcp --default-character-set=utf8mb4 -h " + record.host + " -P " +
                 std::to_string(record.port) + " -u " + record.username + " " + arguments + " " + record.database);
  }
  // The source rows that `twin` lacks or holds otherwise, by NULL-safe
  // comparison of every column; with `through_csv` an empty value of the
  // columns that read it back as NULL counts as NULL.
  std::int64_t rows_differing(const std::string& twin, bool through_csv = false) {
    std::string differs = "SELECT COUNT(*) FROM rt_src s LEFT JOIN " + twin + " c ON c.id = s.id WHERE c.id IS NULL";
    for (const Column& column : kColumns) {
      const std::string source = through_csv && column.empty_reads_null ? "NULLIF(s." + column.name + ", '')"
                                                                         : "s." + column.name;
      differs += " OR NOT (" + source + " <=> c." + column.name + ")";
    }
    const std::int64_t count = run("SELECT COUNT(*) FROM " + twin).at("rows").at(0).at(0).get<std::int64_t>();
    EXPECT_EQ(count, 4) << twin;
    return run(differs).at("rows").at(0).at(0).get<std::int64_t>();
  }

  testing::TempDir home;
  testing::QuorvelProcess app{home.path()};
  std::optional<testing::TestDbServer> server;
  std::string id;
};

TEST_F(MariaDbExportRoundTrip, SqlInsertsLoadBackThroughTheClientAndOurImport) {
  create_table("rt_client");
  create_table("rt_ours");
  const fs::path client_file =
      export_source("sql", R"(,"table":)" + table_json("rt_client") + R"(,"sqlOptions":{"batchSize":3})");
  ASSERT_EQ(mariadb("< '" + client_file.string() + "'"), 0);
  EXPECT_EQ(rows_differing("rt_client"), 0);

  const fs::path ours_file = export_source("sql", R"(,"table":)" + table_json("rt_ours"));
  const core::Json imported = app.ok(
      "import_sql_inserts", request(R"("table":)" + table_json("rt_ours") + R"(,"filePath":)" +
                                    json_quoted(ours_file.string())));
  EXPECT_EQ(imported.at("errors"), core::Json::array());
  EXPECT_EQ(rows_differing("rt_ours"), 0);
}

TEST_F(MariaDbExportRoundTrip, CsvLoadsBackThroughLoadData) {
  create_table("rt_load");
  const fs::path file = export_source("csv");
  // Every field through a variable: LOAD DATA reads an empty field as an
  // empty text (0 in a number column), where the file means NULL.
  std::string variables = "@id";
  std::string assignments = "id = @id";
  for (const Column& column : kColumns) {
    variables += ", @" + column.name;
    assignments += ", " + column.name + " = NULLIF(@" + column.name + ", '')";
  }
  ASSERT_EQ(mariadb("--local-infile=1 -e \"LOAD DATA LOCAL INFILE '" + file.string() +
                    "' INTO TABLE rt_load CHARACTER SET utf8mb4 FIELDS TERMINATED BY ',' OPTIONALLY ENCLOSED BY "
                    "'\\\"' ESCAPED BY '' LINES TERMINATED BY '\\n' IGNORE 1 LINES (" +
                    variables + ") SET " + assignments + "\""),
            0);
  EXPECT_EQ(rows_differing("rt_load", true), 0);
}

// Binary values are their raw bytes in MySQL's CSV, as LOAD DATA reads them,
// NUL and bytes that are not UTF-8 included; import_csv sends a field that is
// not UTF-8 as bytes, so BLOB, BINARY, BIT and POINT values come back as they
// were, through the bulk INSERT and row by row alike.
TEST_F(MariaDbExportRoundTrip, CsvLoadsBackThroughOurImport) {
  const fs::path file = export_source("csv");
  const std::string import_args = R"(,"columnMapping":[],"hasHeader":true)";
  // A MyISAM table has no bulk INSERT: its rows go one statement each.
  for (const std::string table_engine : {"InnoDB", "MyISAM"}) {
    SCOPED_TRACE(table_engine);
    const std::string table = "rt_csv_" + table_engine;
    create_table(table);
    run("ALTER TABLE " + table + " ENGINE=" + table_engine);
    EXPECT_EQ(app.ok("import_csv", request(R"("table":)" + table_json(table) + R"(,"filePath":)" +
                                           json_quoted(file.string()) + import_args)),
              4);
    EXPECT_EQ(rows_differing(table, true), 0);
  }
}

// JSON keeps numbers as numbers, JSON documents as documents, binary values
// as hexadecimal and everything else as the server's text of it.
TEST_F(MariaDbExportRoundTrip, JsonHoldsTheServersValues) {
  const fs::path file = export_source("json");
  const core::Json exported = core::parse_json(testing::read_file_text(file));
  ASSERT_TRUE(exported.is_array());
  ASSERT_EQ(exported.size(), 4u);
  // The server's own text of each value, binary ones in hexadecimal.
  std::string select = "SELECT id";
  for (const Column& column : kColumns) {
    // The server's text of a FLOAT keeps six digits; its double keeps all.
    if (column.binary) {
      select += ", HEX(CAST(" + column.name + " AS BINARY))";
    } else if (column.type == "FLOAT") {
      select += ", CAST(CAST(" + column.name + " AS DOUBLE) AS CHAR)";
    } else {
      select += ", CAST(" + column.name + " AS CHAR)";
    }
  }
  const core::Json server_rows = run(select + " FROM rt_src ORDER BY id").at("rows");
  ASSERT_EQ(server_rows.size(), 4u);
  for (std::size_t row = 0; row < 4; ++row) {
    for (std::size_t i = 0; i < kColumns.size(); ++i) {
      const Column& column = kColumns[i];
      SCOPED_TRACE(column.name + " of row " + std::to_string(row + 1));
      const core::Json& expected = server_rows[row][i + 1];
      const core::Json& value = exported[row].at(column.name);
      if (expected.is_null()) {
        EXPECT_TRUE(value.is_null());
      } else if (column.name == "j") {
        EXPECT_EQ(value, core::parse_json(expected.get<std::string>()));
      } else if (value.is_number() && column.type == "FLOAT") {
        EXPECT_EQ(value.get<float>(), static_cast<float>(std::stod(expected.get<std::string>())));
      } else if (value.is_number()) {
        EXPECT_EQ(value.get<double>(), std::stod(expected.get<std::string>()));
      } else if (value.is_string() && expected.get<std::string>() != value.get<std::string>()) {
        // Hexadecimal in either case.
        std::string upper = value.get<std::string>();
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(upper, expected.get<std::string>());
      } else {
        EXPECT_TRUE(value.is_string());
      }
    }
  }
  // The number columns are JSON numbers, not strings.
  for (const char* number : {"tb", "ub", "sb", "dc", "fl", "db", "yr"}) {
    EXPECT_TRUE(exported[0].at(number).is_number()) << number;
  }
}

}  // namespace
}  // namespace mariadb_export_round_trip_integration_test
}  // namespace quorvel
