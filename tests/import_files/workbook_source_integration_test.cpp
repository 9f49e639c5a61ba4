// Workbooks written at test time by tools no one here wrote: openpyxl (xlsx,
// and a copy named .xlsm), xlwt (xls, one in the 1904 system), odfpy (ods),
// all run by Debian's own python3, SheetJS (xlsb, and an xlsx with a
// shared-string table) run by node, and LibreOffice converting one CSV to
// xlsx, xls and ods in one start (convert_with_libreoffice.py); plus tiny
// hand-made files that claim a whole sheet of 1,048,576 rows or a sheet
// entry of 300 MiB.

#include "import_files/workbook_source.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>

#include "core/app_error.hpp"
#include "import_files/source_reader.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::import_files {
namespace {

using TextRow = std::vector<std::optional<std::string>>;

std::filesystem::path sheetjs_dir() {
  if (const char* dir = std::getenv("QUORVEL_SHEETJS_DIR")) return dir;
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const std::filesystem::path base =
      cache ? std::filesystem::path(cache) : std::filesystem::path(std::getenv("HOME")) / ".cache";
  return base / "quorvel/npm/xlsx-0.18.5/package";
}

// What a test sees of one table: a workbook sheet's rows are read again
// while the table is handed out, so they are taken then.
struct ReadTable {
  std::string name;
  std::string source;
  std::vector<std::string> header;
  std::vector<TextRow> rows{};
};

long peak_memory_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

class Workbooks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    const std::string fixtures = QUORVEL_WORKBOOK_FIXTURES_DIR;
    const std::string out = dir_->path().string();
    ASSERT_EQ(std::system(("/usr/bin/python3 " + fixtures + "/make_workbooks.py " + out).c_str()), 0);
    ASSERT_TRUE(std::filesystem::exists(sheetjs_dir() / "xlsx.js"))
        << "SheetJS is missing: run scripts/fetch_sheetjs.sh (or set QUORVEL_SHEETJS_DIR)";
    ASSERT_EQ(std::system(("node " + fixtures + "/make_sheetjs_books.js " + sheetjs_dir().string() + " " + out).c_str()),
              0);
    std::filesystem::copy_file(dir_->path() / "book.xlsx", dir_->path() / "Book.XLSX");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // Every table of the file, each taken in the call that hands it out.
  static std::vector<ReadTable> read(const std::string& file, std::vector<std::string>& warnings) {
    return read_from(open_source(dir_->path() / file, warnings), warnings);
  }

  static std::vector<ReadTable> read_from(std::unique_ptr<SourceFile> source, std::vector<std::string>& warnings) {
    std::vector<ReadTable> tables;
    source->each_table(warnings, [&](SourceTable& table) {
      ReadTable& read = tables.emplace_back(ReadTable{.name = table.name, .source = table.source, .header = table.header});
      table.each_row([&](std::span<const CellValue> row) {
        TextRow& texts = read.rows.emplace_back();
        for (const CellValue value : row) {
          texts.push_back(is_null(value) ? std::nullopt : std::optional<std::string>(value));
        }
      });
    });
    return tables;
  }

  static testing::TempDir* dir_;
};

testing::TempDir* Workbooks::dir_ = nullptr;

const std::vector<std::string> kHeader = {"Id", "Name", "Day", "Stamp", "Flag", "Amount", "Problem"};

TEST_F(Workbooks, EveryFormatGivesTheSameTextsAndSkipsTheEmptySheet) {
  const std::vector<TextRow> serial_dates = {
      {"1", "Ana", "2024-01-01", "2024-01-01 12:00:00", "true", "3", std::nullopt},
      {"2", "Zoë", "1904-01-01", "2023-12-31 23:59:59", "false", "0.1", std::nullopt}};
  struct Case {
    std::string file;
    std::vector<TextRow> rows;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"book.xlsx", serial_dates},
           {"book.xlsm", serial_dates},
           {"Book.XLSX", serial_dates},  // tried reader after reader
           {"sheetjs.xlsx", serial_dates},
           {"book.xlsb", serial_dates},
           // ods keeps its ISO date texts; it has no error cells.
           {"book.ods",
            {{"1", "Ana", "2024-01-01", "2024-01-01T12:00:00", "true", "3", std::nullopt},
             {"2", "Zoë", "1904-01-01", "2023-12-31T23:59:59", "false", "0.1", std::nullopt}}},
           // FreeXL gives booleans and error cells as numbers.
           {"book.xls",
            {{"1", "Ana", "2024-01-01", "2024-01-01 12:00:00", "1", "3", "1"},
             {"2", "Zoë", "1904-01-01", "2023-12-31 23:59:59", "0", "0.1", "1"}}},
       }) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> warnings;
    const std::vector<ReadTable> tables = read(c.file, warnings);
    ASSERT_EQ(tables.size(), 1u);
    const std::string base = c.file.substr(0, c.file.find('.'));
    EXPECT_EQ(tables[0].name, base + "_Data");
    EXPECT_EQ(tables[0].source, c.file + " › Data");
    EXPECT_EQ(tables[0].header, kHeader);
    EXPECT_EQ(tables[0].rows, c.rows);
    EXPECT_EQ(warnings, std::vector<std::string>{c.file + " › Empty is empty and was skipped."});
  }
}

// Sheets of many pieces of XML: what a cell's start says (its type) must
// hold for its content however the part is cut, and rows written backwards
// come out in order, whether the sheet is kept from its first read or read
// again as it is loaded.
TEST_F(Workbooks, ReadsEveryRowOfASheetOfManyPieces) {
  std::vector<TextRow> expected;
  for (int r = 1; r <= 5000; ++r) {
    expected.push_back({std::to_string(r), "note " + std::to_string(r), r % 2 ? "odd" : "even"});
  }
  for (const std::size_t held_bytes : {kHeldSheetBytes, std::size_t{100}}) {
    for (const char* file : {"long.xlsx", "backwards.xlsx", "long.ods"}) {
      SCOPED_TRACE(std::string(file) + " keeping " + std::to_string(held_bytes));
      const std::filesystem::path path = dir_->path() / file;
      std::vector<std::string> warnings;
      const std::vector<ReadTable> tables =
          read_from(open_workbook_source(path, path.extension().string().substr(1), held_bytes), warnings);
      ASSERT_EQ(tables.size(), 1u);
      EXPECT_EQ(tables[0].header, (std::vector<std::string>{"id", "note", "kind"}));
      EXPECT_EQ(tables[0].rows, expected);
      EXPECT_TRUE(warnings.empty());
    }
  }
}

// Nothing a document type declares is used: a sheet that needs its own
// entity is refused rather than read with the entity expanded or dropped.
TEST_F(Workbooks, SkipsASheetThatUsesAnEntityItDeclares) {
  std::vector<std::string> warnings;
  EXPECT_TRUE(read("entity.xlsx", warnings).empty());
  EXPECT_EQ(warnings, std::vector<std::string>{"entity.xlsx › Sheet1 could not be read "
                                               "(xl/worksheets/sheet1.xml: line 6: Entity 'e' not defined)."});
}

TEST_F(Workbooks, ReadsAnXlsInThe1904System) {
  std::vector<std::string> warnings;
  const std::vector<ReadTable> tables = read("book1904.xls", warnings);
  ASSERT_EQ(tables.size(), 1u);
  const std::vector<TextRow> rows = tables[0].rows;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][2], "2024-01-01");
  EXPECT_EQ(rows[0][3], "2024-01-01 12:00:00");
  EXPECT_EQ(rows[1][3], "2023-12-31 23:59:59");
}

TEST_F(Workbooks, ReadsSheetsThatClaimAMillionRowsInBoundedMemory) {
  const long before = peak_memory_kib();
  std::vector<std::string> warnings;
  const std::vector<ReadTable> ods = read("repeated.ods", warnings);
  ASSERT_EQ(ods.size(), 1u);
  EXPECT_EQ(ods[0].name, "repeated_Sheet1");
  EXPECT_EQ(ods[0].header, (std::vector<std::string>{"name", "7"}));
  EXPECT_EQ(ods[0].rows, (std::vector<TextRow>{{"x", std::nullopt}, {"x", std::nullopt}, {"last", std::nullopt}}));
  EXPECT_EQ(warnings, std::vector<std::string>{
                          "repeated.ods › Wide could not be read (the sheet holds more than 10000000 cells)."});

  warnings.clear();
  const std::vector<ReadTable> xlsx = read("dimension.xlsx", warnings);
  ASSERT_EQ(xlsx.size(), 1u);
  EXPECT_EQ(xlsx[0].name, "dimension");
  EXPECT_EQ(xlsx[0].source, "dimension.xlsx");
  EXPECT_EQ(xlsx[0].header, (std::vector<std::string>{"name", "value"}));
  EXPECT_EQ(xlsx[0].rows, (std::vector<TextRow>{{"a", "2.5"}}));
  EXPECT_TRUE(warnings.empty());
  // Expanding either file would take gigabytes.
  EXPECT_LT(peak_memory_kib() - before, 64 * 1024);
}

TEST_F(Workbooks, SkipsASheetWhoseZipEntryClaimsMoreThanTheCap) {
  const long before = peak_memory_kib();
  std::vector<std::string> warnings;
  EXPECT_TRUE(read("oversize.xlsx", warnings).empty());
  EXPECT_EQ(warnings, std::vector<std::string>{"oversize.xlsx › Sheet1 could not be read "
                                               "(xl/worksheets/sheet1.xml is larger than 268435456 bytes)."});
  EXPECT_LT(peak_memory_kib() - before, 64 * 1024);
}

// LibreOffice writes each format its own way (shared strings and styles in
// xlsx, BIFF8 records in xls, typed office values in ods); the one CSV read
// back from all three gives one table.
TEST_F(Workbooks, LibreOfficeConversionsOfOneCsvGiveOneTable) {
  const std::filesystem::path folder = dir_->path() / "libreoffice";
  std::filesystem::create_directories(folder);
  const std::filesystem::path csv = folder / "people.csv";
  {
    std::ofstream out(csv, std::ios::binary);
    out << "Id,Name,Day,Amount\n1,Zoë Núñez,2024-01-15,3.25\n2,\"Ana, María\",1999-12-31,-0.5\n"
           "3,Øyvind,2000-02-29,1234567.125\n";
  }
  // One start of LibreOffice writes all three, with a profile of its own.
  ASSERT_EQ(std::system(("/usr/bin/python3 " + std::string(QUORVEL_WORKBOOK_FIXTURES_DIR) +
                         "/convert_with_libreoffice.py " + csv.string())
                            .c_str()),
            0);
  const std::vector<TextRow> expected = {{"1", "Zoë Núñez", "2024-01-15", "3.25"},
                                         {"2", "Ana, María", "1999-12-31", "-0.5"},
                                         {"3", "Øyvind", "2000-02-29", "1234567.125"}};
  for (const char* file : {"libreoffice/people.xlsx", "libreoffice/people.xls", "libreoffice/people.ods"}) {
    SCOPED_TRACE(file);
    std::vector<std::string> warnings;
    const std::vector<ReadTable> tables = read(file, warnings);
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].header, (std::vector<std::string>{"Id", "Name", "Day", "Amount"}));
    EXPECT_EQ(tables[0].rows, expected);
    EXPECT_TRUE(warnings.empty());
  }
}

TEST_F(Workbooks, RefusesAFileNoReaderRecognises) {
  std::filesystem::copy_file(dir_->path() / "repeated.ods", dir_->path() / "wrong.xls");
  std::filesystem::copy_file(dir_->path() / "book.xls", dir_->path() / "Renamed.ODS");
  std::vector<std::string> warnings;
  try {
    read("wrong.xls", warnings);
    FAIL() << "no error";
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.text(), "wrong.xls: could not open the workbook (not an xls file)");
  }
  // A spelling no reader is named by tries them all; the xls reader opens it.
  EXPECT_EQ(read("Renamed.ODS", warnings).size(), 1u);
  std::filesystem::resize_file(dir_->path() / "Renamed.ODS", 10);
  try {
    read("Renamed.ODS", warnings);
    FAIL() << "no error";
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.text(), "Renamed.ODS: could not open the workbook (Cannot detect file format)");
  }
}

}  // namespace
}  // namespace quorvel::import_files
