// `create_file_database` over the real binary; the new file is then read
// with the sqlite3 tool, not with the code under test.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "core/json.hpp"
#include "support/file_text.hpp"
#include "support/quorvel_process.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::import_files {
namespace {

using testing::QuorvelProcess;
using testing::TempDir;
using testing::write_file_text;

// The sqlite3 tool's output for `sql` on `file`, one line per row, columns
// joined by "|".
std::string sqlite3_tool(const std::filesystem::path& file, const std::string& sql) {
  // The shell sees the path in single quotes and the SQL in double quotes. Single quotes inside
  // the SQL pass unchanged, but a double quote needs a backslash that reaches the shell, as in the
  // query on "when" below.
  const std::string command = "sqlite3 -batch '" + file.string() + "' \"" + sql + "\"";
  FILE* pipe = ::popen(command.c_str(), "r");
  // This covers only a pipe that could not be opened. If the tool itself fails, its message goes
  // to the standard error stream, which is not captured, and the comparison sees whatever output
  // came before it.
  if (pipe == nullptr) return "popen failed";
  std::string output;
  std::array<char, 4096> buffer{};
  while (const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), got);
  ::pclose(pipe);
  return output;
}

std::string args_json(const std::vector<std::filesystem::path>& paths, const std::string& name) {
  // Starting from an explicit array sends an empty list as [], which the test without sources
  // relies on.
  core::Json args = {{"paths", core::Json::array()}, {"name", name}};
  for (const std::filesystem::path& path : paths) args["paths"].push_back(path.string());
  return args.dump();
}

class CreateFileDatabase : public ::testing::Test {
 protected:
  std::filesystem::path folder() const { return quorvel_.data_dir() / "guest" / "file-databases"; }
  // The folder may not exist before the first build, and iterating over a missing one would throw,
  // so that case counts as no files. Directory order is unspecified, so the tests compare at most
  // one entry.
  std::vector<std::filesystem::path> files_in_folder() const {
    std::vector<std::filesystem::path> files;
    if (!std::filesystem::exists(folder())) return files;
    for (const auto& entry : std::filesystem::directory_iterator(folder())) files.push_back(entry.path());
    return files;
  }

  // Must be declared before quorvel_, which is initialised from its path; destruction runs in
  // reverse, so the process object goes before its directory does.
  TempDir dir_;
  QuorvelProcess quorvel_{dir_.path()};
};

TEST_F(CreateFileDatabase, BuildsOneTypedTablePerFileAndSheet) {
  const std::filesystem::path sources = dir_.path() / "sources";
  // The file starts with a UTF-8 byte order mark, which must not end up in the name of the first
  // column. The quoted comma stays inside its field, and the empty last field of the second row is
  // expected as NULL.
  write_file_text(sources / "Ventas 2024.csv", "\xEF\xBB\xBFid,amount,day,note\n1,12.5,2024-01-31,\"a, b\"\n2,3,2024-02-01,\n");
  // \xE1 is "á" in Windows-1252 and invalid as UTF-8 here. The literal is split before "diz"
  // because a hex escape takes every hex digit that follows, and "d" is one.
  write_file_text(sources / "notas.txt", "ciudad;valor\nM\xE1laga;3,5\nC\xE1" "diz;4\n");
  write_file_text(sources / "medidas.tsv", "when\tvalue\n2024-01-31 08:30\t-7\n");
  ASSERT_EQ(std::system(("/usr/bin/python3 " + std::string(QUORVEL_WORKBOOK_FIXTURES_DIR) + "/make_workbooks.py " +
                         sources.string())
                            .c_str()),
            0);
  const core::Json result = quorvel_.ok(
      "create_file_database",
      args_json({sources / "Ventas 2024.csv", sources / "notas.txt", sources / "medidas.tsv", sources / "book.xlsx"},
                "Mis datos / 2024"));
  ASSERT_TRUE(result.is_object());
  const std::filesystem::path file = result["path"].get<std::string>();
  EXPECT_EQ(file.parent_path(), folder());
  // Each of the two spaces and the slash in " / " becomes its own dash, which gives three in a
  // row; the 17 characters end with the dash before the varying part.
  EXPECT_EQ(file.filename().string().substr(0, 17), "mis-datos---2024-");
  // The finished database is the only entry, so no temporary or journal file stays beside it.
  EXPECT_EQ(files_in_folder(), std::vector<std::filesystem::path>{file});
  EXPECT_EQ(result["tables"].dump(),
            R"([{"name":"ventas_2024","source":"Ventas 2024.csv","rows":2,"columns":["id","amount","day","note"]},)"
            R"({"name":"notas","source":"notas.txt","rows":2,"columns":["ciudad","valor"]},)"
            R"({"name":"medidas","source":"medidas.tsv","rows":1,"columns":["when","value"]},)"
            R"({"name":"book_data","source":"book.xlsx › Data","rows":2,)"
            R"("columns":["Id","Name","Day","Stamp","Flag","Amount","Problem"]}])");
  EXPECT_EQ(result["warnings"].dump(),
            R"(["notas.txt is not UTF-8: it was read as Windows-1252. Check accents and symbols.",)"
            R"("book.xlsx › Empty is empty and was skipped."])");

  EXPECT_EQ(sqlite3_tool(file, "SELECT name FROM sqlite_master ORDER BY rowid"),
            "ventas_2024\nnotas\nmedidas\nbook_data\n");
  // These are the declared types. In ventas_2024, "12.5" and "3" together make REAL, while Problem
  // in book_data has only NULLs and falls back to TEXT.
  EXPECT_EQ(sqlite3_tool(file, "SELECT m.name, group_concat(p.type, ',') FROM sqlite_master m, "
                               "pragma_table_info(m.name) p GROUP BY m.name ORDER BY m.rowid"),
            "ventas_2024|INTEGER,REAL,DATE,TEXT\nnotas|TEXT,REAL\nmedidas|DATETIME,INTEGER\n"
            "book_data|INTEGER,TEXT,DATE,DATETIME,TEXT,REAL,TEXT\n");
  // typeof gives the storage class of each value, not the declared type: SQLite has none for
  // dates, so day is text, and the 3 is stored as 3.0. It also tells NULL from an empty text,
  // which the tool prints alike.
  EXPECT_EQ(sqlite3_tool(file, "SELECT typeof(id), typeof(amount), amount, typeof(day), typeof(note), note "
                               "FROM ventas_2024"),
            "integer|real|12.5|text|text|a, b\ninteger|real|3.0|text|null|\n");
  EXPECT_EQ(sqlite3_tool(file, "SELECT ciudad, typeof(valor), valor FROM notas"), "Málaga|real|3.5\nCádiz|real|4.0\n");
  EXPECT_EQ(sqlite3_tool(file, "SELECT typeof(\\\"when\\\"), typeof(value), value FROM medidas"), "text|integer|-7\n");
  EXPECT_EQ(sqlite3_tool(file, "SELECT Id, Name, Day, Stamp, Flag, typeof(Amount), Amount, typeof(Problem) "
                               "FROM book_data"),
            "1|Ana|2024-01-01|2024-01-01 12:00:00|true|real|3.0|null\n"
            "2|Zoë|1904-01-01|2023-12-31 23:59:59|false|real|0.1|null\n");
}

TEST_F(CreateFileDatabase, AFailingTableLeavesTheTablesBeforeIt) {
  std::string wide_header;
  // Makes c0 to c2000, one column more than SQLite's default limit of 2000, so the file reads well
  // and only creating its table fails.
  for (int i = 0; i < 2001; ++i) wide_header += (i ? "," : "") + std::string("c") + std::to_string(i);
  write_file_text(dir_.path() / "first.csv", "a\n1\n");
  write_file_text(dir_.path() / "wide.csv", wide_header + "\n");
  write_file_text(dir_.path() / "third.csv", "b\n2\n");
  EXPECT_EQ(quorvel_.err("create_file_database",
                         args_json({dir_.path() / "first.csv", dir_.path() / "wide.csv", dir_.path() / "third.csv"},
                                   "x")),
            "Store error: wide.csv: too many columns on wide");
  // The failed build keeps its file: first.csv was loaded before the error, and third.csv was
  // never reached.
  const std::vector<std::filesystem::path> files = files_in_folder();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(sqlite3_tool(files[0], "SELECT name FROM sqlite_master"), "first\n");
}

TEST_F(CreateFileDatabase, AnUnreadableSourceLeavesNoFile) {
  write_file_text(dir_.path() / "good.csv", "a\n1\n");
  write_file_text(dir_.path() / "slides.pdf", "%PDF");
  // good.csv comes first and is readable, yet no file may appear: sources are checked before the
  // database is created.
  EXPECT_EQ(quorvel_.err("create_file_database", args_json({dir_.path() / "good.csv", dir_.path() / "slides.pdf"}, "x")),
            "Store error: slides.pdf: .pdf files are not supported. Use CSV, TSV, XLSX, XLS or ODS.");
  EXPECT_EQ(quorvel_.err("create_file_database", args_json({}, "x")),
            "Store error: Choose at least one CSV or Excel file");
  EXPECT_TRUE(files_in_folder().empty());
}

}  // namespace
}  // namespace quorvel::import_files
