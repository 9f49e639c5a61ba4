// import_csv, import_sql_inserts and export_data over the real binary's
// stdio transport, on an SQLite file and the PostgreSQL and MariaDB test
// servers: round trips of awkward values, files made by the engines' own
// tools, failures part-way and read-only connections.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "core/json.hpp"
#include "db/sql/sql_split.hpp"
#include "support/db_servers.hpp"
#include "support/quorvel_process.hpp"
#include "support/scoped_env.hpp"
#include "support/sqlite_rows.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace quorvel {
// Named after the file: a unity build compiles the program's test files
// together, where helpers of the same name would collide.
namespace transfer_commands_integration_test {

namespace fs = std::filesystem;

// What differs between the engines, so that one test body can run on all of them. The SQL strings
// are written in each engine's own dialect but have to give the same kind of result, because the
// tests rely on row counts and positions.
struct Engine {
  std::string label;
  std::string db_type;
  std::string prefix;  // of the server's variables; empty for SQLite
  db::DbType type = db::DbType::kSqlite;
  // "{}" stands for the table name.
  std::string create_values;
  // Must insert four rows with ids 1 to 4, the third having an empty text: the CSV tests change
  // row index 2, column index 1 of the expected result.
  std::string fill_values;
  // The column has to be called n and the last row has to be 20000, since the JSON export is
  // checked against {"n":20000}.
  std::string twenty_thousand_rows;  // one column, n from 1
  // Has to give rows first and fail while running, at the third. A query that fails at once would
  // not show what happens to an export already under way.
  std::string fails_at_third_row;
};

// The search goes on behind the inserted name, so a name that itself contained {} would not loop
// forever. Every {} is replaced, so the SQL templates must not use an empty JSON object as a
// value.
std::string with_name(std::string text, const std::string& name) {
  for (std::size_t at = text.find("{}"); at != std::string::npos; at = text.find("{}", at + name.size())) {
    text.replace(at, 2, name);
  }
  return text;
}

// The result includes the surrounding quotes, so callers must not add their own. Newlines, quotes
// and backslashes in SQL or paths arrive escaped.
std::string json_quoted(const std::string& text) { return core::Json(text).dump(); }

// The table of awkward values: quote, backslash, tab, LF, CR, non-ASCII,
// NULL against "", booleans, JSON and a 20-digit decimal.
const Engine kSqlite{"SQLite", "sqlite", "", db::DbType::kSqlite,
               "CREATE TABLE {} (id integer PRIMARY KEY, t text, b boolean, j text, d decimal(30,0))",
               "INSERT INTO {} VALUES "
               "(1, 'it''s \\ back' || char(9) || 'tab' || char(10) || 'lf' || char(13) || 'cr ünï €', 1, "
               "'{\"k\": \"v \\\"q\\\"\"}', 12345678901234567890), "
               "(2, NULL, 0, NULL, NULL), (3, '', NULL, '[]', 0), (4, 'say \"hi\", ok', 1, '{\"a\":[1,2]}', -7)",
               "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 20000) SELECT n FROM c",
               "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 5) "
               "SELECT CASE WHEN x = 3 THEN json('bad') ELSE x END FROM c"};

// The failing query divides by x - 3: x = 1 and x = 2 give 1 / -2 and 1 / -1, and x = 3 is a
// division by zero. The fourth row's decimal has 20 digits and a minus sign, which does not fit a
// signed 64-bit integer, so it would expose a detour through one.
const Engine kPostgres{"PostgreSQL", "postgresql", "QUORVEL_TEST_PG", db::DbType::kPostgresql,
               "CREATE TABLE {} (id int PRIMARY KEY, t text, b boolean, j jsonb, d numeric(30,0))",
               "INSERT INTO {} VALUES "
               "(1, 'it''s \\ back' || chr(9) || 'tab' || chr(10) || 'lf' || chr(13) || 'cr ünï €', true, "
               "'{\"k\": \"v \\\"q\\\"\"}', 12345678901234567890), "
               "(2, NULL, false, NULL, NULL), (3, '', NULL, '[]', 0), (4, 'say \"hi\", ok', true, "
               "'{\"a\":[1,2]}', -98765432109876543210)",
               "SELECT n FROM generate_series(1, 20000) AS n",
               "SELECT 1 / (x - 3) FROM generate_series(1, 5) AS x"};

// Backslash is an escape character in MariaDB's string literals, so these values need it doubled
// once more than the other engines do: four in the C++ source are two in the SQL and one in the
// table. The failing query uses a scalar subquery that returns two rows, which is an error once
// seq = 3 evaluates it.
const Engine kMariaDb{"MariaDB", "mariadb", "QUORVEL_TEST_MY", db::DbType::kMariadb,
               "CREATE TABLE {} (id int PRIMARY KEY, t text, b boolean, j json, d decimal(30,0)) "
               "DEFAULT CHARSET=utf8mb4",
               "INSERT INTO {} VALUES "
               "(1, CONCAT('it''s \\\\ back', CHAR(9), 'tab', CHAR(10), 'lf', CHAR(13), 'cr ünï €'), true, "
               "'{\"k\": \"v \\\\\"q\\\\\"\"}', 12345678901234567890), "
               "(2, NULL, false, NULL, NULL), (3, '', NULL, '[]', 0), (4, 'say \"hi\", ok', true, "
               "'{\"a\":[1,2]}', -98765432109876543210)",
               "SELECT seq AS n FROM seq_1_to_20000",
               "SELECT IF(seq = 3, (SELECT 1 UNION SELECT 2), seq) FROM seq_1_to_5"};

// The fixture keeps one app process and one saved connection for the engine under test. A test
// calls connect() first and returns if it is false; the helpers below read the id and schema that
// it sets, so their requests are meaningless before that.
class TransferCommands : public ::testing::TestWithParam<Engine> {
 protected:
  // Saves and connects the engine's connection; false (after failing or
  // skipping the test) when its server is not there.
  bool connect(bool read_only = false) {
    const Engine& engine = GetParam();
    // Collects the engine's part of the JSON, from host on, without a comma at either end, because
    // the save_connection text below supplies them.
    std::string input;
    if (engine.prefix.empty()) {
      // SQLite calls the schema of the opened file main.
      schema = "main";
      // The database file must exist before a connection to it is saved.
      testing::sqlite_exec(home.path() / "shop.sqlite", "PRAGMA user_version = 1");
      input = R"("host":"","port":0,"username":"","database":)" + json_quoted((home.path() / "shop.sqlite").string());
    } else {
      server = testing::test_db_server(engine.prefix, engine.type);
      if (!server) {
        // A missing server is a test failure only where servers are required; elsewhere the test
        // just returns early.
        if (testing::db_servers_required()) ADD_FAILURE() << engine.prefix << " variables are missing";
        return false;
      }
      const db::ConnectionTarget& record = server->record;
      // PostgreSQL tables land in the public schema, while in MariaDB a schema and a database are
      // the same thing.
      schema = engine.type == db::DbType::kPostgresql ? "public" : record.database;
      // Only the password is quoted as JSON here; host, user and database name are spliced in as
      // they are and must be plain text.
      input = R"("host":")" + record.host + R"(","port":)" + std::to_string(record.port) + R"(,"username":")" +
              record.username + R"(","database":")" + record.database + R"(","password":)" +
              json_quoted(server->password);
    }
    const core::Json saved =
        app.ok("save_connection", R"({"input":{"projectId":"p","name":"n","dbType":")" + engine.db_type + "\"," +
                                      input + R"(,"sslMode":"disable","pinned":false,"timeoutSecs":20,"readOnly":)" +
                                      (read_only ? "true" : "false") + "}}");
    // The id comes from the save, and connect needs it, so the order of these two calls is fixed.
    id = saved.at("id").get<std::string>();
    app.ok("connect", R"({"id":")" + id + R"("})");
    return true;
  }

  // The SQL goes through json_quoted, so statements may contain quotes and line breaks. History is
  // skipped for these helper queries.
  core::Json run(const std::string& sql) {
    return app.ok("execute_query", R"({"connectionId":")" + id + R"(","sql":)" + json_quoted(sql) +
                                       R"(,"skipHistory":true,"onEvent":"__CHANNEL__:1"})");
  }
  // Sorting by id gives rows a fixed position, which lets whole results be compared with ==. The
  // table therefore needs an id column.
  core::Json rows(const std::string& table) { return run("SELECT * FROM " + table + " ORDER BY id").at("rows"); }
  // The drop comes first because the server databases outlive a test, and a table left by an
  // earlier run would make the CREATE fail.
  void create_values_table(const std::string& name) {
    run("DROP TABLE IF EXISTS " + name);
    run(with_name(GetParam().create_values, name));
  }
  std::string table_json(const std::string& name) const {
    return R"({"schema":)" + json_quoted(schema) + R"(,"name":)" + json_quoted(name) + "}";
  }
  // The fields are raw JSON members without a leading or trailing comma; the connection id is put
  // in front of them.
  std::string request(const std::string& fields) const {
    return R"({"request":{"connectionId":")" + id + "\"," + fields + "}}";
  }
  // With a header and no column pairs, the names in the file's first line choose the columns, so
  // that line has to match the table.
  std::string import_csv_args(const std::string& table, const fs::path& file) const {
    return request(R"("table":)" + table_json(table) + R"(,"filePath":)" + json_quoted(file.string()) +
                   R"(,"columnMapping":[],"hasHeader":true)");
  }

  // As members are destroyed in reverse, the process goes before the folder that holds its data
  // and, for SQLite, the database.
  testing::TempDir home;
  testing::QuorvelProcess app{home.path()};
  std::optional<testing::TestDbServer> server;
  std::string id;
  std::string schema;
};

TEST_P(TransferCommands, RoundTripsAwkwardValuesThroughCsvAndSqlInserts) {
  if (!connect()) return;
  for (const char* name : {"xfer_src", "xfer_csv_twin", "xfer_sql_twin"}) create_values_table(name);
  run(with_name(GetParam().fill_values, "xfer_src"));
  // The values as the app itself reads them are the yardstick, not literals, because engines
  // present booleans, JSON and decimals differently.
  const core::Json source = rows("xfer_src");
  ASSERT_EQ(source.size(), 4u) << source.dump();

  const fs::path csv = home.path() / "values.csv";
  // No sql is given, so the whole table is exported; the reply is the number of rows.
  EXPECT_EQ(app.ok("export_data", request(R"("table":)" + table_json("xfer_src") + R"(,"format":"csv","filePath":)" +
                                          json_quoted(csv.string()))),
            4);
  EXPECT_EQ(app.ok("import_csv", import_csv_args("xfer_csv_twin", csv)), 4);
  // CSV has one empty field for both NULL and "": the empty text comes
  // back as NULL, everything else as it was.
  core::Json expected = source;
  // Makes sure that the cell really held "" before it is overwritten; otherwise the next line
  // could hide a changed source.
  ASSERT_EQ(expected[2][1], "");
  expected[2][1] = nullptr;
  EXPECT_EQ(rows("xfer_csv_twin"), expected);

  const fs::path sql = home.path() / "values.sql";
  // With both sql and table given, the query supplies the rows and the table is merely the name
  // written into the INSERTs. That is how rows of xfer_src end up in the twin.
  EXPECT_EQ(app.ok("export_data", request(R"("sql":"SELECT * FROM xfer_src ORDER BY id","table":)" +
                                          table_json("xfer_sql_twin") + R"(,"format":"sql","filePath":)" +
                                          json_quoted(sql.string()) + R"(,"sqlOptions":{"batchSize":3})")),
            4);
  // The count is of statements, not rows: four rows in batches of three make one INSERT with three
  // rows and one with a single row.
  EXPECT_EQ(app.ok("import_sql_inserts",
                   request(R"("table":)" + table_json("xfer_sql_twin") + R"(,"filePath":)" + json_quoted(sql.string()))),
            core::parse_json(R"({"imported":2,"skipped":0,"errors":[]})"));
  // Unlike CSV, the SQL file keeps NULL and "" apart, so the source is compared unchanged.
  EXPECT_EQ(rows("xfer_sql_twin"), source);
}

TEST_P(TransferCommands, ExportsEveryRowAndLeavesTheOldFileWhenItFails) {
  if (!connect()) return;
  const fs::path json = home.path() / "many.json";
  EXPECT_EQ(app.ok("export_data", request(R"("sql":)" + json_quoted(GetParam().twenty_thousand_rows) +
                                          R"(,"format":"json","filePath":)" + json_quoted(json.string()))),
            20000);
  // Parsing the whole file also proves that the array was closed properly after the last row.
  const core::Json exported = core::parse_json(testing::read_file_text(json));
  ASSERT_EQ(exported.size(), 20000u);
  EXPECT_EQ(exported.back(), core::parse_json(R"({"n":20000})"));

  // The rows before the failure were written, but only to a temporary
  // file, which goes away: the old file stays as it was.
  const fs::path csv = home.path() / "out" / "kept.csv";
  // The file gets a folder to itself so that counting the entries later reveals a temporary file
  // left behind.
  fs::create_directory(csv.parent_path());
  testing::write_file_text(csv, "old\n");
  const std::string error = app.err(
      "export_data", request(R"("sql":)" + json_quoted(GetParam().fails_at_third_row) + R"(,"format":"csv","filePath":)" +
                             json_quoted(csv.string())));
  // The rest of the message is the engine's own, so only the common prefix is compared.
  EXPECT_TRUE(error.starts_with("Query error: ")) << error;
  EXPECT_EQ(testing::read_file_text(csv), "old\n");
  // The one entry is kept.csv.
  EXPECT_EQ(std::distance(fs::directory_iterator(csv.parent_path()), fs::directory_iterator()), 1);

  // A folder that does not exist is the system's error, and leaves nothing.
  EXPECT_EQ(app.err("export_data", request(R"("sql":"SELECT 1","format":"csv","filePath":)" +
                                           json_quoted((home.path() / "missing" / "x.csv").string()))),
            "Store error: No such file or directory (os error 2)");
}

TEST_P(TransferCommands, AFailingRowKeepsTheRowsBeforeItAndReportsThatRow) {
  if (!connect()) return;
  run("DROP TABLE IF EXISTS xfer_fail");
  run("CREATE TABLE xfer_fail (id int PRIMARY KEY, n varchar(20))");
  // The duplicate key stands in the second batch of rows.
  std::string text = "id,n\n";
  // The loop writes ids 1 to 1499, so the repeated id 1 is data row 1500 and id 1501 follows it.
  for (int i = 1; i < 1500; ++i) text += std::to_string(i) + ",v" + std::to_string(i) + "\n";
  text += "1,dup\n1501,after\n";
  const fs::path file = home.path() / "fail.csv";
  testing::write_file_text(file, text);

  const std::string error = app.err("import_csv", import_csv_args("xfer_fail", file));
  // SQLite gives the bare constraint message, while the server engines also name the failing
  // statement.
  if (GetParam().type == db::DbType::kSqlite) {
    EXPECT_EQ(error, "Query error: UNIQUE constraint failed: xfer_fail.id");
  } else {
    EXPECT_TRUE(error.starts_with("Query error: Statement 1 of 1 failed (0 already applied).\n--- SQL ---\nINSERT "))
        << error;
    // The reported INSERT holds the duplicate row alone, not its whole batch, so the user sees
    // which row is at fault. The id is quoted because CSV fields are sent as text and converted by
    // the server.
    EXPECT_NE(error.find("VALUES ('1', 'dup')\n--- Error ---\n"), std::string::npos) << error;
    EXPECT_NE(error.find(GetParam().type == db::DbType::kPostgresql ? "duplicate key value" : "Duplicate entry"),
              std::string::npos)
        << error;
  }
  // Count and maximum are both 1499: the good rows of the failing batch stay, the duplicate is
  // left out and row 1501 is never reached.
  EXPECT_EQ(run("SELECT count(*), max(id) FROM xfer_fail").at("rows"), core::parse_json("[[1499,1499]]"));

  // A record with a field too many stops the import with the reader's
  // message; the record before it is in.
  run("DELETE FROM xfer_fail");
  // The header counts as record 1, so "2,b,extra" is record 3. Its byte offset is 9 because
  // "id,n\n" takes 5 bytes and "1,a\n" takes 4.
  testing::write_file_text(file, "id,n\n1,a\n2,b,extra\n3,c\n");
  EXPECT_EQ(app.err("import_csv", import_csv_args("xfer_fail", file)),
            "Store error: CSV error: record 3 (line 3, byte 9): found a record with 3 fields, but the first record "
            "has 2 fields");
  // Row 3 is well formed but comes after the bad record, so it is not imported.
  EXPECT_EQ(rows("xfer_fail"), core::parse_json(R"([[1,"a"]])"));
}

// The label becomes the end of the test's name, so it must be unique and consist of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Engines, TransferCommands, ::testing::Values(kSqlite, kPostgres, kMariaDb),
                         [](const ::testing::TestParamInfo<Engine>& info) { return info.param.label; });

// Files written by the engines' own command-line tools.
class SqliteTools : public TransferCommands {};
// A TEST_P runs for the parameters of its own suite, so an empty subclass ties tests to one engine
// while keeping the fixture. The tests of the base suite are not repeated for it.
class PostgresTools : public TransferCommands {};
class MariaDbTools : public TransferCommands {};

// Runs a shell command line; its exit status.
int shell(const std::string& command) { return std::system(command.c_str()); }

TEST_P(SqliteTools, ImportsTheInsertsOfADotDumpAndSkipsTheRest) {
  if (!connect()) return;
  const fs::path other = home.path() / "other.sqlite";
  const fs::path dump = home.path() / "dump.sql";
  const std::string create = "CREATE TABLE tool_rows (id integer PRIMARY KEY, name text)";
  // The && lets the dump start only after the table was filled, so a failing first step shows up
  // in the exit status. The SQL sits in double quotes for the shell, which leaves its single
  // quotes alone.
  ASSERT_EQ(shell("sqlite3 '" + other.string() + "' \"" + create +
                  "; INSERT INTO tool_rows VALUES (1, 'it''s'), (2, NULL), (3, 'ünï');\" && sqlite3 '" +
                  other.string() + "' .dump > '" + dump.string() + "'"),
            0);
  // The dump's own CREATE TABLE is skipped by the import, so the target has to exist already.
  run(create);
  // PRAGMA, BEGIN TRANSACTION, CREATE TABLE and COMMIT around three INSERTs.
  EXPECT_EQ(app.ok("import_sql_inserts",
                   request(R"("table":)" + table_json("tool_rows") + R"(,"filePath":)" + json_quoted(dump.string()))),
            core::parse_json(R"({"imported":3,"skipped":4,"errors":[]})"));
  EXPECT_EQ(rows("tool_rows"), core::parse_json(R"([[1,"it's"],[2,null],[3,"ünï"]])"));
}

TEST_P(MariaDbTools, ImportsTheInsertsOfAMysqldumpFile) {
  if (!connect()) return;
  create_values_table("xfer_dumped");
  run(with_name(GetParam().fill_values, "xfer_dumped"));
  const core::Json source = rows("xfer_dumped");
  const db::ConnectionTarget& record = server->record;
  const fs::path dump = home.path() / "dump.sql";
  // The client tool reads the password from this variable, which keeps it off the command line and
  // avoids a prompt.
  const testing::ScopedEnv password("MYSQL_PWD", server->password.c_str());
  // Without --skip-extended-insert all four rows would share one INSERT and the imported count
  // would be 1. The tcp option matters when the host is localhost, where the client would
  // otherwise use a socket.
  ASSERT_EQ(shell("mysqldump --protocol=tcp -h " + record.host + " -P " + std::to_string(record.port) + " -u " +
                  record.username + " --skip-extended-insert " + record.database + " xfer_dumped > '" +
                  dump.string() + "'"),
            0);
  // The dumped rows carry the same primary keys, so they would collide with the originals.
  run("DELETE FROM xfer_dumped");
  // The number of SET and comment-like statements depends on the dump tool, so it is counted from
  // the file instead of being written here.
  const std::size_t statements = db::split_sql_statements(testing::read_file_text(dump)).size();
  // Besides proving that there is something to skip, this keeps the unsigned statements - 4 below
  // from wrapping around.
  ASSERT_GT(statements, 4u);
  const core::Json result = app.ok(
      "import_sql_inserts", request(R"("table":)" + table_json("xfer_dumped") + R"(,"filePath":)" +
                                    json_quoted(dump.string())));
  // One INSERT per row (unqualified, in the current database); the CREATE,
  // SET, LOCK and UNLOCK statements are left out.
  EXPECT_EQ(result.at("imported"), 4);
  EXPECT_EQ(result.at("skipped"), statements - 4);
  EXPECT_EQ(result.at("errors"), core::Json::array());
  EXPECT_EQ(rows("xfer_dumped"), source);
}

TEST_P(PostgresTools, ImportsAPsqlCopyCsvAndLoadsItsOwnCopyExport) {
  if (!connect()) return;
  // One table is the source, one takes psql's CSV through the app, and one takes the app's COPY
  // script through psql.
  for (const char* name : {"xfer_psql_src", "xfer_psql_csv", "xfer_copy_twin"}) create_values_table(name);
  run(with_name(GetParam().fill_values, "xfer_psql_src"));
  const core::Json source = rows("xfer_psql_src");
  const db::ConnectionTarget& record = server->record;
  const testing::ScopedEnv password("PGPASSWORD", server->password.c_str());
  // The -X option ignores the user's startup file, which could change the output. With
  // ON_ERROR_STOP a script stops at its first SQL error and psql exits non-zero; without it the -f
  // run below could fail and still return 0.
  const std::string psql = "psql -X -q -v ON_ERROR_STOP=1 -h " + record.host + " -p " + std::to_string(record.port) +
                           " -U " + record.username + " -d " + record.database;

  const fs::path csv = home.path() / "psql.csv";
  // \copy writes the file on the client's side, so this works even when the server runs on another
  // machine.
  ASSERT_EQ(shell(psql + " -c \"\\copy (SELECT * FROM xfer_psql_src ORDER BY id) TO '" + csv.string() +
                  "' CSV HEADER\""),
            0);
  EXPECT_EQ(app.ok("import_csv", import_csv_args("xfer_psql_csv", csv)), 4);
  core::Json expected = source;
  expected[2][1] = nullptr;  // "" and NULL read the same from CSV
  EXPECT_EQ(rows("xfer_psql_csv"), expected);

  const fs::path copy = home.path() / "copy.sql";
  // As in the INSERT export, the rows come from the query and the table names the target, so the
  // script fills the twin.
  EXPECT_EQ(app.ok("export_data", request(R"("sql":"SELECT * FROM xfer_psql_src","table":)" +
                                          table_json("xfer_copy_twin") + R"(,"format":"sql","filePath":)" +
                                          json_quoted(copy.string()) + R"(,"sqlOptions":{"formatVariant":"copyPostgres"})")),
            4);
  // A failure prints the script itself, which is needed to see what psql objected to.
  ASSERT_EQ(shell(psql + " -f '" + copy.string() + "'"), 0) << testing::read_file_text(copy);
  // COPY keeps NULL and "" apart, so no cell has to be adjusted as it was for CSV.
  EXPECT_EQ(rows("xfer_copy_twin"), source);
}

TEST_P(PostgresTools, ZeroNumericsKeepTheirScaleInResultsAndExportsAsPsqlWritesThem) {
  if (!connect()) return;
  // Zero is the awkward case, as it has no digits that would reveal the scale. The second column
  // has no declared scale and takes its two decimals from the text '0.00'; 1.50 covers a trailing
  // zero in a non-zero value.
  const std::string select = "SELECT 0::numeric(6,1) AS a, '0.00'::numeric AS b, 0::numeric(10,3) AS c, "
                             "1.50::numeric(4,2) AS d";
  // Numerics come back as strings, because a JSON number would not keep the trailing zeros.
  EXPECT_EQ(run(select).at("rows"), core::parse_json(R"([["0.0","0.00","0.000","1.50"]])"));

  const db::ConnectionTarget& record = server->record;
  const testing::ScopedEnv password("PGPASSWORD", server->password.c_str());
  const fs::path psql_csv = home.path() / "psql_zeros.csv";
  // The same select text goes to both psql and the app, so any difference between the files comes
  // from how they are written.
  ASSERT_EQ(shell("psql -X -q -v ON_ERROR_STOP=1 -h " + record.host + " -p " + std::to_string(record.port) + " -U " +
                  record.username + " -d " + record.database + " -c \"\\copy (" + select + ") TO '" +
                  psql_csv.string() + "' CSV HEADER\""),
            0);
  const fs::path ours = home.path() / "zeros.csv";
  EXPECT_EQ(app.ok("export_data", request(R"("sql":)" + json_quoted(select) + R"(,"format":"csv","filePath":)" +
                                          json_quoted(ours.string()))),
            1);
  // Compares the whole text, so the header line and the line ends have to agree with psql too.
  EXPECT_EQ(testing::read_file_text(ours), testing::read_file_text(psql_csv));
}

INSTANTIATE_TEST_SUITE_P(Engine, SqliteTools, ::testing::Values(kSqlite),
                         [](const ::testing::TestParamInfo<Engine>& info) { return info.param.label; });
INSTANTIATE_TEST_SUITE_P(Engine, PostgresTools, ::testing::Values(kPostgres),
                         [](const ::testing::TestParamInfo<Engine>& info) { return info.param.label; });
INSTANTIATE_TEST_SUITE_P(Engine, MariaDbTools, ::testing::Values(kMariaDb),
                         [](const ::testing::TestParamInfo<Engine>& info) { return info.param.label; });

// A read-only connection refuses every import and any export that could
// write, and touches no file.
class ReadOnlyTransfer : public TransferCommands {};

TEST_P(ReadOnlyTransfer, RefusesWritesBeforeAnythingRuns) {
  // The table and its row are written straight into the file before connecting, since a read-only
  // connection could not create them.
  testing::sqlite_exec(home.path() / "shop.sqlite", "CREATE TABLE items (id integer PRIMARY KEY, name text)");
  testing::sqlite_exec(home.path() / "shop.sqlite", "INSERT INTO items VALUES (1, 'kept')");
  if (!connect(true)) return;
  // The {} is filled in by with_name with the kind of work that was refused.
  const std::string refusal = "This connection is read-only, so {} cannot run. Turn off read-only in the "
                              "connection settings to allow it.";

  const fs::path csv = home.path() / "items.csv";
  testing::write_file_text(csv, "");
  // An empty file, and below it one with just a header, has no row to insert. The import succeeds
  // with 0 there; the refusal comes when a row would really be written.
  EXPECT_EQ(app.ok("import_csv", import_csv_args("items", csv)), 0);
  testing::write_file_text(csv, "id,name\n");
  EXPECT_EQ(app.ok("import_csv", import_csv_args("items", csv)), 0);
  testing::write_file_text(csv, "id,name\n2,new\n");
  EXPECT_EQ(app.err("import_csv", import_csv_args("items", csv)), with_name(refusal, "inserting rows"));

  const fs::path sql = home.path() / "items.sql";
  testing::write_file_text(sql, "CREATE TABLE x (a int);\nINSERT INTO other VALUES (1);\n");
  // Neither the CREATE nor the INSERT into another table is meant for items, so both are skipped
  // and nothing is left to refuse.
  EXPECT_EQ(app.ok("import_sql_inserts",
                   request(R"("table":)" + table_json("items") + R"(,"filePath":)" + json_quoted(sql.string()))),
            core::parse_json(R"({"imported":0,"skipped":2,"errors":[]})"));
  testing::write_file_text(sql, "INSERT INTO items VALUES (3, 'x');\n");
  // Here the INSERT matches the table. The refusal is an error of the command itself, not an entry
  // in the errors list.
  EXPECT_EQ(app.err("import_sql_inserts",
                    request(R"("table":)" + table_json("items") + R"(,"filePath":)" + json_quoted(sql.string()))),
            with_name(refusal, "INSERT statements"));

  const fs::path out = home.path() / "out.csv";
  // An export may carry any SQL, so its statement has to be checked as well.
  EXPECT_EQ(app.err("export_data", request(R"("sql":"UPDATE items SET name = 'gone'","format":"csv","filePath":)" +
                                           json_quoted(out.string()))),
            with_name(refusal, "UPDATE statements"));
  // The refusal has to come before the output file is created.
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(app.ok("export_data", request(R"("sql":"SELECT name FROM items","format":"csv","filePath":)" +
                                          json_quoted(out.string()))),
            1);
  // The single row "kept" also shows that neither the refused UPDATE nor the refused imports
  // changed the table.
  EXPECT_EQ(testing::read_file_text(out), "name\nkept\n");
}

INSTANTIATE_TEST_SUITE_P(Engine, ReadOnlyTransfer, ::testing::Values(kSqlite),
                         [](const ::testing::TestParamInfo<Engine>& info) { return info.param.label; });

// The argument rules and edge cases that need no server.
class SqliteTransfer : public TransferCommands {};

TEST_P(SqliteTransfer, ImportCsvFollowsTheHeaderAndMappingRules) {
  if (!connect()) return;
  // All columns are text, so imported values come back exactly as read: "1", not 1.
  run("CREATE TABLE people (id text, name text, note text)");
  const fs::path csv = home.path() / "people.csv";
  // The mapping is raw JSON, a list of source and target pairs. The file path is fixed, so the
  // cases below rewrite the same file.
  const auto import = [&](const std::string& mapping, bool header) {
    return request(R"("table":)" + table_json("people") + R"(,"filePath":)" + json_quoted(csv.string()) +
                   R"(,"columnMapping":)" + mapping + R"(,"hasHeader":)" + (header ? "true" : "false"));
  };

  // A byte-order mark does not stick to the first name; fields keep their
  // blanks and doubled quotes stand for one.
  testing::write_file_text(csv, "\xEF\xBB\xBFid,name,note\r\n1,,\" say \"\"hi\"\" \"\r\n");
  // The empty unquoted name becomes NULL, while the blanks inside the quoted note are kept.
  EXPECT_EQ(app.ok("import_csv", import("[]", true)), 1);
  EXPECT_EQ(rows("people"), core::parse_json(R"([["1",null," say \"hi\" "]])"));
  // Emptied between cases so that each result shows one import alone.
  run("DELETE FROM people");

  // Without a header the i-th field feeds the i-th pair's target, whatever
  // its source says; fields past the pairs are not imported.
  testing::write_file_text(csv, "1,Ann,x\n2,Bo,y\n");
  // Field one ("1", "2") goes to note and field two ("Ann", "Bo") to name, by position. The third
  // field has no pair and is dropped, and id, which no pair targets, stays NULL.
  EXPECT_EQ(app.ok("import_csv", import(R"([["zzz","note"],["id","name"]])", false)), 2);
  EXPECT_EQ(run("SELECT id, name, note FROM people ORDER BY note").at("rows"),
            core::parse_json(R"([[null,"Ann","1"],[null,"Bo","2"]])"));
  run("DELETE FROM people");

  // A header is skipped when pairs are given; a missing field is NULL.
  testing::write_file_text(csv, "whatever\n7\n");
  // The header "whatever" matches neither source name, yet "7" lands in id: with pairs given,
  // position decides here too. There is no second field, so name is NULL.
  EXPECT_EQ(app.ok("import_csv", import(R"([["a","id"],["b","name"]])", true)), 1);
  EXPECT_EQ(rows("people"), core::parse_json(R"([["7",null,null]])"));

  // With neither header names nor pairs there is nothing to tell which column a field belongs to.
  EXPECT_EQ(app.err("import_csv", import("[]", false)),
            "Query error: Column mapping required when CSV has no header");
  fs::remove(csv);
  // The arguments are the same as before, but now the file is gone, and that is what gets
  // reported: the file is opened before the mapping is judged.
  EXPECT_EQ(app.err("import_csv", import("[]", false)), "Store error: No such file or directory (os error 2)");
  // The file is still missing here, so the message about the pair shows that arguments are decoded
  // before any file is opened.
  const std::string short_pair = app.err("import_csv", import(R"([["a"]])", true));
  EXPECT_NE(short_pair.find("invalid length 1, expected a tuple of size 2"), std::string::npos) << short_pair;
  // The table is written as a two-element array instead of an object. It decodes, because the
  // error is about the unknown connection and not about the table; the missing file "x" is not
  // mentioned either.
  EXPECT_EQ(app.err("import_csv", R"({"request":{"connectionId":"nope","table":["main","people"],"filePath":"x",)"
                                  R"("columnMapping":[],"hasHeader":true}})"),
            "Not connected");
}

TEST_P(SqliteTransfer, ImportSqlInsertsStopsAtTheFailingStatementWithItsMessage) {
  if (!connect()) return;
  // The NOT NULL column is what makes the third statement of the file fail.
  run("CREATE TABLE orders (id integer PRIMARY KEY, total int NOT NULL)");
  const fs::path sql = home.path() / "orders.sql";
  testing::write_file_text(sql,
             "-- five rows\nINSERT INTO orders VALUES (1, 10);\nINSERT INTO main.orders VALUES (2, 20);\n"
             "INSERT INTO \"ORDERS\" VALUES (3, NULL);\nINSERT INTO orders VALUES (4, 40);\n"
             "INSERT INTO orders VALUES (5, 50);\n");
  const core::Json result = app.ok(
      "import_sql_inserts", request(R"("table":)" + table_json("orders") + R"(,"filePath":)" + json_quoted(sql.string()) +
                                    R"(,"skipNonMatching":false)"));
  // The two statements before the failure stay applied and count as imported; the import is not
  // rolled back.
  EXPECT_EQ(result.at("imported"), 2);
  EXPECT_EQ(result.at("skipped"), 0);
  ASSERT_EQ(result.at("errors").size(), 1u);
  // The leading comment is not counted as a statement, hence 3 of 5. The SQL is quoted back
  // without its semicolon.
  EXPECT_EQ(result.at("errors")[0],
            "Statement 3 of 5 failed (2 already applied).\n--- SQL ---\nINSERT INTO \"ORDERS\" VALUES (3, NULL)\n"
            "--- Error ---\nNOT NULL constraint failed: orders.total");
  // Rows 4 and 5 are missing because the import stops at the failure instead of going on to the
  // next statement.
  EXPECT_EQ(rows("orders"), core::parse_json("[[1,10],[2,20]]"));

  testing::write_file_text(sql, "-- nothing but a comment\n");
  // A file without statements is a success with zero counts, not an error.
  EXPECT_EQ(app.ok("import_sql_inserts",
                   request(R"("table":)" + table_json("orders") + R"(,"filePath":)" + json_quoted(sql.string()))),
            core::parse_json(R"({"imported":0,"skipped":0,"errors":[]})"));
  // The byte 0xFF never occurs in UTF-8. It stands after a valid INSERT, yet the command reports
  // the encoding error instead of a count.
  testing::write_file_text(sql, "INSERT INTO orders VALUES (9, 1);\n\xFF\n");
  EXPECT_EQ(app.err("import_sql_inserts",
                    request(R"("table":)" + table_json("orders") + R"(,"filePath":)" + json_quoted(sql.string()))),
            "Store error: stream did not contain valid UTF-8");
}

TEST_P(SqliteTransfer, ExportWritesEachFormatsEdgeCases) {
  if (!connect()) return;
  run("CREATE TABLE notes (id integer PRIMARY KEY, body text)");
  const fs::path out = home.path() / "out.txt";
  // The fields go in front of the file path and must not end in a comma.
  const auto export_args = [&](const std::string& fields) {
    return request(fields + R"(,"filePath":)" + json_quoted(out.string()));
  };
  EXPECT_EQ(app.ok("export_data", export_args(R"("table":)" + table_json("notes") + R"(,"format":"csv")")), 0);
  // Even without rows the CSV has its header, so it can still be imported as an empty table.
  EXPECT_EQ(testing::read_file_text(out), "id,body\n");
  EXPECT_EQ(app.ok("export_data", export_args(R"("table":)" + table_json("notes") + R"(,"format":"json")")), 0);
  // The empty array replaces the CSV written just before: an export overwrites its target and does
  // not append.
  EXPECT_EQ(testing::read_file_text(out), "[]");

  run("INSERT INTO notes VALUES (1, 'a'), (2, ''), (3, NULL)");
  EXPECT_EQ(app.ok("export_data", export_args(R"("sql":"SELECT body FROM notes ORDER BY id","format":"csv")")), 3);
  // With a single column, an empty field would be a blank line, which CSV readers commonly skip.
  // It is written as a quoted empty field instead, for "" and NULL alike, so three rows stay three
  // records.
  EXPECT_EQ(testing::read_file_text(out), "body\na\n\"\"\n\"\"\n");
  // A batch size of 0 is accepted and behaves like 1, giving one INSERT per row.
  EXPECT_EQ(app.ok("export_data",
                   export_args(R"("sql":"SELECT * FROM notes ORDER BY id","format":"sql",)"
                               R"("sqlOptions":{"batchSize":0,"includeTruncate":true})")),
            3);
  // Without a table the statements name `exported_data` and nothing is
  // emptied first.
  EXPECT_EQ(testing::read_file_text(out),
            "INSERT INTO exported_data (\"id\", \"body\") VALUES (1, 'a');\n"
            "INSERT INTO exported_data (\"id\", \"body\") VALUES (2, '');\n"
            "INSERT INTO exported_data (\"id\", \"body\") VALUES (3, NULL);\n");

  // Removed so that the last check can tell whether a refused export created the file again.
  fs::remove(out);
  EXPECT_EQ(app.err("export_data", export_args(R"("format":"csv")")), "Query error: No SQL or table specified");
  EXPECT_EQ(app.err("export_data", export_args(R"("table":)" + table_json("notes") +
                                               R"(,"format":"sql","sqlOptions":{"formatVariant":"copyPostgres"})")),
            "Query error: COPY export is only supported for PostgreSQL");
  // Both refusals, the missing source and the COPY format on SQLite, come before any output is put
  // in place.
  EXPECT_FALSE(fs::exists(out));
}

INSTANTIATE_TEST_SUITE_P(Engine, SqliteTransfer, ::testing::Values(kSqlite),
                         [](const ::testing::TestParamInfo<Engine>& info) { return info.param.label; });

}  // namespace transfer_commands_integration_test
}  // namespace quorvel
