// Paths that are not files, and files that never end, handed to every
// command that reads or writes a path the user names, over the real binary
// on an SQLite connection: each answers with an error naming the path or
// the place where the input passed its bound, nothing is half-written, the
// process keeps its memory bounded and still answers "ping". The binary runs
// with its record, line and statement bounds lowered to 1 MiB, so a bound is
// reached after a megabyte of reading instead of 256 MiB; the product's own
// bounds are checked in tests/core/input_limits_test.cpp.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <string>

#include "core/json.hpp"
#include "support/file_text.hpp"
#include "support/process_memory.hpp"
#include "support/quorvel_process.hpp"
#include "support/scoped_env.hpp"
#include "support/sqlite_rows.hpp"
#include "support/temp_dir.hpp"

namespace quorvel {
namespace hostile_paths_integration_test {

namespace fs = std::filesystem;

std::string quoted(const std::string& text) { return core::Json(text).dump(); }

// Reading the gigabyte files whole would pass these. Sanitizers add shadow
// memory and keep freed blocks in quarantine for a while, so the same run
// peaks higher there.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::uint64_t kPeakAllowanceMib = 700;
#else
constexpr std::uint64_t kPeakAllowanceMib = 400;
#endif

class HostilePaths : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(app.ok("ping"), "pong");
    testing::sqlite_exec(db_file, "CREATE TABLE t (a text, b text)");
    const core::Json saved = app.ok(
        "save_connection", R"({"input":{"projectId":"p","name":"n","dbType":"sqlite","host":"","port":0,)"
                           R"("username":"","database":)" +
                               quoted(db_file.string()) +
                               R"(,"sslMode":"disable","pinned":false,"timeoutSecs":60,"readOnly":false}})");
    id = saved.at("id").get<std::string>();
    app.ok("connect", R"({"id":")" + id + R"("})");
  }

  std::string request(const std::string& fields) const {
    return R"({"request":{"connectionId":")" + id + "\"," + fields + "}}";
  }
  std::string import_csv(const fs::path& file) {
    return app.err("import_csv", request(R"("table":{"schema":"main","name":"t"},"filePath":)" +
                                         quoted(file.string()) + R"(,"columnMapping":[],"hasHeader":true)"));
  }
  std::string import_sql(const fs::path& file) {
    return app.err("import_sql_inserts", request(R"("table":{"schema":"main","name":"t"},"filePath":)" +
                                                 quoted(file.string())));
  }
  std::string file_database(const fs::path& file) {
    return app.err("create_file_database", R"({"paths":[)" + quoted(file.string()) + R"(],"name":"x"})");
  }
  std::string read_text(const fs::path& file) {
    return app.err("read_text_file", R"({"filePath":)" + quoted(file.string()) + "}");
  }
  std::size_t rows_in_table() { return testing::sqlite_rows(db_file, "SELECT * FROM t").size(); }
  std::size_t file_databases() const {
    const fs::path folder = app.data_dir() / "guest" / "file-databases";
    if (!fs::exists(folder)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  }

  testing::ScopedEnv limits{
      "QUORVEL_INPUT_LIMITS", R"({"csvRecordBytes":1048576,"scriptLineBytes":1048576,"scriptStatementBytes":1048576})"};
  testing::TempDir home;
  fs::path db_file = home.path() / "shop.sqlite";
  testing::QuorvelProcess app{home.path()};
  std::string id;
};

// The execute_sql_script request: its channel sits beside "request".
std::string script_args(const std::string& id, const fs::path& file) {
  return R"({"request":{"connectionId":")" + id + R"(","filePath":)" + quoted(file.string()) +
         R"(,"wrapInTransaction":false,"stopOnError":true},"onEvent":"__CHANNEL__:1"})";
}

TEST_F(HostilePaths, EveryReadingCommandRefusesWhatIsNotARegularFileNamingThePath) {
  const fs::path folder = home.path() / "x.csv";
  fs::create_directory(folder);
  const fs::path pipe = home.path() / "pipe.csv";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const fs::path endless = home.path() / "zero.csv";
  fs::create_symlink("/dev/zero", endless);
  const fs::path folder_link = home.path() / "link.csv";
  fs::create_directory_symlink(folder, folder_link);

  struct Case {
    fs::path path;
    std::string kind;
  };
  for (const Case& item : {Case{folder, "a folder"}, Case{pipe, "a named pipe"}, Case{endless, "a character device"},
                           Case{folder_link, "a folder"}}) {
    SCOPED_TRACE(item.path.string());
    const std::string refusal = item.path.string() + " is " + item.kind + ", not a regular file";
    EXPECT_EQ(import_csv(item.path), "Store error: " + refusal);
    EXPECT_EQ(import_sql(item.path), "Store error: " + refusal);
    EXPECT_EQ(app.err("execute_sql_script", script_args(id, item.path)), "Store error: " + refusal);
    EXPECT_EQ(file_database(item.path), "Store error: " + refusal);
    EXPECT_EQ(read_text(item.path), refusal);
    EXPECT_EQ(app.ok("ping"), "pong");
  }
  EXPECT_EQ(rows_in_table(), 0u);
  EXPECT_EQ(file_databases(), 0u);
}

TEST_F(HostilePaths, ExportRefusesAFolderOrANamedPipeAndLeavesBothAsTheyWere) {
  const fs::path out = home.path() / "out";
  const fs::path folder = out / "rows.csv";
  fs::create_directories(folder);
  const fs::path pipe = out / "pipe.csv";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const auto& [path, kind] : {std::pair{folder, "a folder"}, std::pair{pipe, "a named pipe"}}) {
    EXPECT_EQ(app.err("export_data", request(R"("sql":"SELECT 1 AS a","format":"csv","filePath":)" +
                                             quoted(path.string()))),
              "Store error: " + path.string() + " is " + kind + ", not a regular file");
  }
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_fifo(pipe));
  // Nothing else was left in the folder: no temporary file either.
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 2);
  EXPECT_EQ(app.ok("ping"), "pong");
}

// A regular file whose second line is a gigabyte of NUL bytes (sparse, so
// it costs no disk): the imports stop where the line passes its bound.
TEST_F(HostilePaths, AnEndlessLineFailsAtItsBoundWithItsPlaceAndBoundedMemory) {
  const fs::path csv = home.path() / "long.csv";
  const fs::path sql = home.path() / "long.sql";
  for (const fs::path& path : {csv, sql}) {
    testing::write_file_text(path, path == csv ? "a,b\n" : "INSERT INTO t VALUES ('1', '2');\n");
    ASSERT_EQ(::truncate(path.c_str(), off_t{1} << 30), 0);
  }
  const std::string table = R"("table":{"schema":"main","name":"t"},"filePath":)";
  EXPECT_EQ(app.err("import_csv", request(table + quoted(csv.string()) + R"(,"columnMapping":[],"hasHeader":true)")),
            "Store error: CSV error: record 2 (line 2, byte 4): the record is longer than 1048576 bytes");
  EXPECT_EQ(app.err("import_sql_inserts", request(table + quoted(sql.string()))),
            "Store error: line 2 (from byte 33) is longer than 1048576 bytes");
  EXPECT_EQ(app.err("execute_sql_script", script_args(id, sql)),
            "Store error: line 2 (from byte 33) is longer than 1048576 bytes");
  EXPECT_EQ(rows_in_table(), 0u);
  EXPECT_EQ(app.ok("ping"), "pong");
  const std::uint64_t peak = testing::peak_resident_mib(app.pid());
  EXPECT_LT(peak, kPeakAllowanceMib);
  std::cout << "peak resident memory: " << peak << " MiB\n";
}

// One statement of short lines that never reaches its ";": a gigabyte of
// 800 KiB holes (sparse) between line breaks, so no line passes its bound
// but the statement begun on line 2 does.
TEST_F(HostilePaths, AStatementOfShortLinesFailsAtItsBoundWithItsPlaceAndBoundedMemory) {
  const fs::path sql = home.path() / "statement.sql";
  testing::write_file_text(sql, "INSERT INTO t VALUES ('1', '2');\nINSERT INTO t VALUES\n");
  {
    std::fstream out(sql, std::ios::in | std::ios::out | std::ios::binary);
    for (off_t size = off_t{800} << 10; size < off_t{1} << 30; size += off_t{800} << 10) {
      out.seekp(size);
      out << '\n';
    }
  }
  const std::string too_long = "Store error: statement at line 2 (from byte 33) is longer than 1048576 bytes";
  EXPECT_EQ(app.err("import_sql_inserts", request(R"("table":{"schema":"main","name":"t"},"filePath":)" +
                                                  quoted(sql.string()))),
            too_long);
  EXPECT_EQ(app.err("execute_sql_script", script_args(id, sql)), too_long);
  EXPECT_EQ(rows_in_table(), 0u);
  EXPECT_EQ(app.ok("ping"), "pong");
  const std::uint64_t peak = testing::peak_resident_mib(app.pid());
  EXPECT_LT(peak, kPeakAllowanceMib);
  std::cout << "peak resident memory: " << peak << " MiB\n";
}

}  // namespace hostile_paths_integration_test
}  // namespace quorvel
