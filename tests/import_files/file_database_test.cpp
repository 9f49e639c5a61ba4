/*
 * Runs build_file_database in-process on small text files and reads the result back through
 * SQLite, after checking how database file names are made. The builds follow one order: sources
 * are read first, then the output is created, then tables are loaded. That order decides what a
 * failure leaves behind: nothing when a source cannot be read, an empty database when no source
 * had data.
 */
#include "import_files/file_database.hpp"

#include <gtest/gtest.h>

#include <initializer_list>

#include "core/app_error.hpp"
#include "support/file_text.hpp"
#include "support/sqlite_rows.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::import_files {
namespace {

using testing::Row;
using testing::sqlite_rows;
using testing::TempDir;
using testing::write_file_text;

// Turns the outcome into one string, so a build that wrongly succeeds shows up as "no error" in
// the comparison. Exceptions of other types pass through and fail the test.
std::string build_error(const std::vector<std::string>& paths, const std::filesystem::path& output) {
  try {
    build_file_database(paths, output);
  } catch (const core::AppError& error) {
    return error.text();
  }
  return "no error";
}

TEST(FileDatabaseSlug, KeepsAsciiLettersAndDigitsOnly) {
  struct Case {
    std::string_view name;
    std::string_view slug;
  };
  // Characters are replaced one for one, not byte by byte: in "Ventas Ñandú" the space and the
  // two-byte "Ñ" give two dashes, and the dash for "ú" is trimmed from the end. A name with
  // nothing left becomes "files".
  for (const Case& c : std::initializer_list<Case>{
           {"Sales Q1 / 2024", "sales-q1---2024"},
           {"Ventas Ñandú", "ventas--and"},
           {"  \t ", "files"},
           {"?!*", "files"},
           {"\u00A0Report\u3000", "report"},
           {"-a-", "a"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(file_database_slug(c.name), c.slug);
  }
  const std::string file = file_database_file_name("My Data");
  EXPECT_EQ(file.size(), std::string("my-data-12345678.sqlite").size());
  EXPECT_EQ(file.substr(0, 8), "my-data-");
  EXPECT_EQ(file.substr(16), ".sqlite");
  // Positions 8 to 15 are eight lowercase hex digits between "my-data-" and ".sqlite".
  EXPECT_EQ(file.substr(8, 8).find_first_not_of("0123456789abcdef"), std::string::npos);
  // The same name gives another file name on the next call, so two builds with one name do not
  // share a file.
  EXPECT_NE(file_database_file_name("My Data"), file);
}

TEST(BuildFileDatabase, LoadsEverySourceInOrderWithItsWarnings) {
  TempDir dir;
  write_file_text(dir.path() / "a.csv", "x,y\n1,2\n");
  write_file_text(dir.path() / "b.txt", "x;y\ncaf\xE9;3,5\n");
  write_file_text(dir.path() / "empty.csv", "");
  // Neither out nor out/folder exists yet; the build has to create both.
  const std::filesystem::path output = dir.path() / "out/folder/db.sqlite";
  // The empty file sits in the middle: it adds a warning but no table, and a and b keep their
  // order.
  const FileDatabaseResult result = build_file_database(
      {(dir.path() / "a.csv").string(), (dir.path() / "empty.csv").string(), (dir.path() / "b.txt").string()}, output);
  EXPECT_EQ(result.path, output.string());
  EXPECT_EQ(result.tables, (std::vector<FileDatabaseTable>{
                               {.name = "a", .source = "a.csv", .rows = 1, .columns = {"x", "y"}},
                               {.name = "b", .source = "b.txt", .rows = 1, .columns = {"x", "y"}}}));
  // Reading warnings come before loading warnings.
  EXPECT_EQ(result.warnings,
            (std::vector<std::string>{"b.txt is not UTF-8: it was read as Windows-1252. Check accents and symbols.",
                                      "empty.csv is empty and was skipped."}));
  EXPECT_EQ(sqlite_rows(output, "SELECT x, typeof(y), y FROM b"), (std::vector<Row>{{"café", "real", "3.5"}}));
  // WAL mode is recorded in the database file itself, so "delete" shows that the file can be
  // passed on without a companion log.
  EXPECT_EQ(sqlite_rows(output, "PRAGMA journal_mode"), (std::vector<Row>{{"delete"}}));
}

TEST(BuildFileDatabase, FailsBeforeWritingWhenASourceCannotBeRead) {
  TempDir dir;
  write_file_text(dir.path() / "good.csv", "a\n1\n");
  // The extension begins with ".xls", so it is refused only if the whole extension is compared.
  write_file_text(dir.path() / "report.xlsam", "");
  const std::filesystem::path output = dir.path() / "files/db.sqlite";
  EXPECT_EQ(build_error({}, output), "Choose at least one CSV or Excel file");
  struct Case {
    std::string file;
    std::string message;
  };
  // report.xla and notes are never written to disk, yet their errors are about the extension: it
  // is checked before the file is opened. Only missing.csv gets as far as the system's own
  // message.
  for (const Case& c : std::initializer_list<Case>{
           {"report.xlsam", "report.xlsam: .xlsam files are not supported. Use CSV, TSV, XLSX, XLS or ODS."},
           {"report.xla", "report.xla: .xla files are not supported. Use CSV, TSV, XLSX, XLS or ODS."},
           {"notes", "notes: . files are not supported. Use CSV, TSV, XLSX, XLS or ODS."},
           {"missing.csv", "missing.csv: No such file or directory"},
       }) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(build_error({(dir.path() / "good.csv").string(), (dir.path() / c.file).string()}, output), c.message);
  }
  // Not even the parent folder is made, although good.csv was readable in each case.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "files"));
}

TEST(BuildFileDatabase, LeavesAnEmptyFileWhenNoSourceHadData) {
  TempDir dir;
  write_file_text(dir.path() / "e1.csv", "");
  // Line breaks alone count as no data, just like a file of zero bytes.
  write_file_text(dir.path() / "e2.tsv", "\n\n");
  const std::filesystem::path output = dir.path() / "db.sqlite";
  // This text is not a SQLite database, so the query below can succeed only if the build replaced
  // it.
  write_file_text(output, "an old file in the way");
  EXPECT_EQ(build_error({(dir.path() / "e1.csv").string(), (dir.path() / "e2.tsv").string()}, output),
            "None of the files had any data");
  // The error comes after the output was created, so a valid database with no tables stays behind.
  EXPECT_EQ(sqlite_rows(output, "SELECT count(*) FROM sqlite_master"), (std::vector<Row>{{"0"}}));
}

}  // namespace
}  // namespace quorvel::import_files
