/*
 * Checks how a delimited text file becomes a SourceTable: guessing the delimiter, decoding bytes
 * that are not UTF-8, trimming fields, and reading a whole file with its warnings and errors. The
 * small steps are tested directly on strings first. The read_text_source tests then write real
 * files to a temporary directory and compare the header and cells, so they cover the steps working
 * together.
 */
#include "import_files/text_source.hpp"

#include <gtest/gtest.h>

#include <initializer_list>

#include "core/app_error.hpp"
#include "import_files/windows_1252.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::import_files {
namespace {

using testing::TempDir;
using testing::write_file_text;

using TextRows = std::vector<std::vector<std::optional<std::string>>>;

// Copies the cells into owned strings, with nullopt for null, so that a whole table can be
// compared with literals in one step and a null is told apart from an empty text.
TextRows rows_of(const SourceTable& table) {
  TextRows rows;
  for (std::size_t r = 0; r < table.row_count(); ++r) {
    auto& row = rows.emplace_back();
    for (const CellValue value : table.row(r)) {
      row.push_back(is_null(value) ? std::nullopt : std::optional<std::string>(value));
    }
  }
  return rows;
}

TEST(SniffDelimiter, FollowsConsistentCountsThenTotals) {
  struct Case {
    std::string_view text;
    char delimiter;
  };
  // A candidate found equally often on each sampled line beats the others. In the second case the
  // comma appears once on both lines, the semicolon twice and then not at all. In the third no
  // candidate is steady, so the semicolon wins with three in total.
  for (const Case& c : std::initializer_list<Case>{
           {"a;b,c\nd;e,f\n", ','},        // a tie goes to the earlier candidate
           {"a,b;c;d\ne,f\n", ','},        // only the comma is consistent
           {"a;b\nc;d;e\n", ';'},          // none consistent: totals
           {"one\ntwo\n", ','},            // nothing found
           {"", ','},
           {"a\tb\tc\r\nd\te\tf\r\n", '\t'},
           {"a|b\n\n   \nc|d\n", '|'},      // blank lines are not sampled
           {"x;y\n1;2\n3;4\n5;6\n7;8\n9;10\n11;12\n13;14\n15,16,17,18\n", ';'},  // ninth line not sampled
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(sniff_delimiter(c.text), c.delimiter);
  }
}

TEST(DecodeWindows1252, MapsHighBytesAsWhatwgDoes) {
  EXPECT_EQ(decode_windows_1252("caf\xE9"), "café");
  // Windows-1252 assigns no character to 81, 8D, 8F, 90 and 9D; they become the control characters
  // of the same number instead of failing, so any byte can be decoded.
  EXPECT_EQ(decode_windows_1252("\x80\x81\x8D\x8F\x90\x9D\x9F"), "€\u0081\u008D\u008F\u0090\u009DŸ");
  // The q also ends the hex escape before it: a letter from a to f would be read as part of the
  // number.
  EXPECT_EQ(decode_windows_1252("\x96\x93q\x94"), "–“q”");
}

TEST(CsvFieldValue, TrimsUnicodeBlanksAndTurnsBlankIntoNull) {
  EXPECT_EQ(csv_field_value("  a b \t"), "a b");
  // No-break and ideographic spaces are trimmed like ASCII ones.
  EXPECT_EQ(csv_field_value("\u00A0x\u3000"), "x");
  EXPECT_EQ(csv_field_value(" \t\u00A0"), std::nullopt);
  EXPECT_EQ(csv_field_value(""), std::nullopt);
}

TEST(ReadTextSource, DropsTheByteOrderMarkAndKeepsTheHeaderUntrimmed) {
  TempDir dir;
  // The header's " age " keeps its spaces while the value "  41" loses them. A doubled quote
  // inside quotes stands for one, and the empty field after the last comma becomes null.
  write_file_text(dir.path() / "people.csv", "\xEF\xBB\xBFname, age \n\"Smith, Ann\",  41\n\"say \"\"hi\"\"\",\n");
  std::vector<std::string> warnings;
  const SourceTable table = read_text_source(dir.path() / "people.csv", false, warnings);
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(table.name, "people");
  EXPECT_EQ(table.source, "people.csv");
  EXPECT_EQ(table.header, (std::vector<std::string>{"name", " age "}));
  EXPECT_EQ(rows_of(table), (TextRows{{"Smith, Ann", "41"}, {"say \"hi\"", std::nullopt}}));
}

TEST(ReadTextSource, ReadsWindows1252WithAWarning) {
  TempDir dir;
  // E1 followed by "l" is not valid UTF-8, which sets off the fallback. The lone 81 becomes
  // U+0081, which is not a blank, so that cell is not null.
  write_file_text(dir.path() / "notes.txt", "city;note\nM\xE1laga;\x81\n");
  std::vector<std::string> warnings;
  const SourceTable table = read_text_source(dir.path() / "notes.txt", false, warnings);
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "notes.txt is not UTF-8: it was read as Windows-1252. Check accents and symbols."}));
  EXPECT_EQ(rows_of(table), (TextRows{{"Málaga", "\u0081"}}));
}

TEST(ReadTextSource, SplitsTabSeparatedFilesAtTabsOnly) {
  TempDir dir;
  // Both lines hold one comma and one tab, so counting could not settle it; the true argument
  // below fixes the tab.
  write_file_text(dir.path() / "t.tsv", "a,b\tc\r\n1,2\t3\r\n");
  std::vector<std::string> warnings;
  const SourceTable table = read_text_source(dir.path() / "t.tsv", true, warnings);
  EXPECT_EQ(table.header, (std::vector<std::string>{"a,b", "c"}));
  EXPECT_EQ(rows_of(table), (TextRows{{"1,2", "3"}}));
}

TEST(ReadTextSource, KeepsAnEmptyHeaderAndDropsRowsWithoutValues) {
  TempDir dir;
  // The first line is the header even though its names are all empty. Below it, the row of blanks
  // and the empty line go, "x,," keeps its two nulls, and "short" is not padded to three cells.
  write_file_text(dir.path() / "e.csv", ",,\n, ,  \n\nx,,\nshort\n");
  std::vector<std::string> warnings;
  const SourceTable table = read_text_source(dir.path() / "e.csv", false, warnings);
  EXPECT_EQ(table.header, (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(rows_of(table), (TextRows{{"x", std::nullopt, std::nullopt}, {"short"}}));
}

TEST(ReadTextSource, FailsWithTheFileNameAndTheReason) {
  TempDir dir;
  write_file_text(dir.path() / "bad.csv", "a,b\n\"open,1\n");
  std::vector<std::string> warnings;
  try {
    read_text_source(dir.path() / "bad.csv", false, warnings);
    FAIL() << "no error";
  } catch (const core::AppError& error) {
    // The byte offset counts from 0: "a,b" and its line break take bytes 0 to 3, so record 2
    // starts at 4.
    EXPECT_EQ(error.text(), "bad.csv: CSV error: record 2 (line 2, byte 4): the input ends inside a quoted field");
  }
  try {
    read_text_source(dir.path() / "missing.csv", false, warnings);
    FAIL() << "no error";
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.text(), "missing.csv: No such file or directory");
  }
}

TEST(ReadTextSource, AnEmptyFileGivesNoHeaderAndNoRows) {
  TempDir dir;
  write_file_text(dir.path() / "empty.csv", "");
  std::vector<std::string> warnings;
  // Reading an empty file is not an error; load_source_table is where a source with no header and
  // no rows is skipped with a warning.
  const SourceTable table = read_text_source(dir.path() / "empty.csv", false, warnings);
  EXPECT_TRUE(table.header.empty());
  EXPECT_EQ(table.row_count(), 0u);
}

}  // namespace
}  // namespace quorvel::import_files
