/*
 * Checks how a SourceTable becomes a SQLite table: how its name and columns are cleaned, which
 * column type its texts lead to, and what remains in the file when a load fails. Sources come from
 * table_of or from a read_rows callback and go to load_source_table together with a set of used
 * names and a list of warnings, both of which carry over between loads in one test. Results are
 * read back by path through sqlite_rows, so the checks look at what reached the file.
 */
#include "import_files/table_loader.hpp"

#include <gtest/gtest.h>

#include <initializer_list>

#include "core/app_error.hpp"
#include "import_files/sheet_cells.hpp"
#include "store/sqlite.hpp"
#include "support/sqlite_rows.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::import_files {
namespace {

using testing::Row;
using testing::sqlite_rows;
using testing::TempDir;

// Builds a table held in memory; nullopt stands for a null cell and rows may differ in length. The
// source is the name plus ".csv", which is how the expected warnings and errors begin.
SourceTable table_of(std::string name, std::vector<std::string> header,
                     std::initializer_list<std::vector<std::optional<std::string_view>>> rows) {
  // The name is copied, not moved, because the next initializer reads it again and initializers
  // run in order.
  SourceTable table{.name = name, .source = name + ".csv", .header = std::move(header)};
  for (const auto& row : rows) {
    for (const auto& value : row) table.cells.push_back(value ? table.text->copy(*value) : CellValue{});
    // Marks where the row stops, so {"5"} under a two-column header stays a row of one cell.
    table.end_row();
  }
  return table;
}

TEST(SqlTableName, CleansNamesAndKeepsThemUnique) {
  // One set serves all the cases, so their order matters: "VENTAS 2024 final" gets _3 because the
  // two cases before it took the plain name and _2.
  std::set<std::string> used;
  struct Case {
    std::string_view name;
    std::string_view table;
  };
  // Runs of other characters become one underscore, and underscores at the ends go. É and ñ fall
  // back to their base letters, but ç and Ø count as other characters: "Façade" gives fa_ade, and
  // "Ørsted ß" keeps just rsted. A name with nothing usable becomes data, and one starting with a
  // digit gets t_ in front.
  for (const Case& c : std::initializer_list<Case>{
           {"Ventas 2024 (final)", "ventas_2024_final"},
           {"ventas_2024_final", "ventas_2024_final_2"},
           {"VENTAS 2024 final", "ventas_2024_final_3"},
           {"2024", "t_2024"},
           {"###", "data"},
           {"  ", "data_2"},
           {"Año-Niño", "ano_nino"},
           {"Façade", "fa_ade"},
           {"  __Élan--Vital__ ", "elan_vital"},
           {"Ørsted ß", "rsted"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sql_table_name(c.name, used), c.table);
  }
  // The name as returned, suffix included, must be in the set, or a later source could be given it
  // again.
  EXPECT_EQ(used.count("ventas_2024_final_2"), 1u);
}

TEST(DeriveColumnNames, FillsBlanksAndMakesNamesUniqueIgnoringCase) {
  // The second argument is the column count, so a blank name at the fourth place becomes column_4.
  // Repeats are found ignoring case but keep their own spelling: "ID" is the third of its kind and
  // becomes ID_3.
  EXPECT_EQ(derive_column_names({"Id", "id", "ID", ""}, 4), (std::vector<std::string>{"Id", "id_2", "ID_3", "column_4"}));
  // The header runs out after two names, so places 3 and 4 are filled in. Place 3 would be
  // column_3, but the second header name already has that, hence column_3_2.
  EXPECT_EQ(derive_column_names({" Name ", "column_3"}, 4),
            (std::vector<std::string>{"Name", "column_3", "column_3_2", "column_4"}));
  // Case is ignored for letters outside ASCII too.
  EXPECT_EQ(derive_column_names({"Ärger", "ärger"}, 2), (std::vector<std::string>{"Ärger", "ärger_2"}));
}

class LoadSourceTable : public ::testing::Test {
 protected:
  TempDir dir_;
  // Members are initialised in the order they are declared: the directory, the path in it, then
  // the database at that path. They are destroyed in reverse, so the database goes before its
  // directory.
  std::filesystem::path file_ = dir_.path() / "out.sqlite";
  store::Database db_ = store::Database::open(file_);
  std::set<std::string> used_;
  std::vector<std::string> warnings_;
};

TEST_F(LoadSourceTable, BindsEachValueInItsColumnsKind) {
  // One column for each kind. Nulls do not affect the choice; r becomes REAL because "2.5" and
  // "1e3" stand beside "1", and dc because a decimal comma counts as a number.
  const SourceTable table = table_of("Mixed", {"n", "r", "dc", "d", "t"},
                                     {{"1", "1", "3,5", "2024-01-31", "x"},
                                      {"-2", "2.5", "4", "2024-02-01", std::nullopt},
                                      {std::nullopt, "1e3", "10,25", std::nullopt, "007"}});
  const std::optional<FileDatabaseTable> loaded = load_source_table(db_, table, used_, warnings_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, (FileDatabaseTable{.name = "mixed", .source = "Mixed.csv", .rows = 3,
                                        .columns = {"n", "r", "dc", "d", "t"}}));
  EXPECT_TRUE(warnings_.empty());
  EXPECT_EQ(sqlite_rows(file_, "SELECT group_concat(name || ' ' || type, ', ') FROM pragma_table_info('mixed')"),
            (std::vector<Row>{{"n INTEGER, r REAL, dc REAL, d DATE, t TEXT"}}));
  // The "1" in r is stored as 1.0 and "3,5" as 3.5, while dates stay text: SQLite has no date
  // storage class, so DATE is just the declared type.
  EXPECT_EQ(sqlite_rows(file_, "SELECT typeof(n), n, typeof(r), r, typeof(dc), dc, typeof(d), typeof(t) FROM mixed"),
            (std::vector<Row>{{"integer", "1", "real", "1.0", "real", "3.5", "text", "text"},
                              {"integer", "-2", "real", "2.5", "real", "4.0", "text", "null"},
                              {"null", "NULL", "real", "1000.0", "real", "10.25", "null", "text"}}));
}

TEST_F(LoadSourceTable, NamesExtraColumnsAndFillsShortRowsWithNull) {
  // The longest row sets the width: four cells against two header names add column_3 and column_4,
  // with one warning for both. The second row has one cell and gets three NULLs.
  const SourceTable table = table_of("wide", {"a", "b"}, {{"1", "2", "3", "4"}, {"5"}});
  const std::optional<FileDatabaseTable> loaded = load_source_table(db_, table, used_, warnings_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->columns, (std::vector<std::string>{"a", "b", "column_3", "column_4"}));
  EXPECT_EQ(warnings_, (std::vector<std::string>{
                           "wide.csv has rows with more cells than the header: the extra columns were named column_N."}));
  EXPECT_EQ(sqlite_rows(file_, "SELECT * FROM wide"),
            (std::vector<Row>{{"1", "2", "3", "4"}, {"5", "NULL", "NULL", "NULL"}}));
}

TEST_F(LoadSourceTable, CreatesAHeaderOnlyTableAndSkipsAnEmptySource) {
  const std::optional<FileDatabaseTable> header_only =
      load_source_table(db_, table_of("h", {"x", "y"}, {}), used_, warnings_);
  ASSERT_TRUE(header_only);
  EXPECT_EQ(header_only->rows, 0u);
  // With no values to judge by, the columns fall back to TEXT.
  EXPECT_EQ(sqlite_rows(file_, "SELECT group_concat(type) FROM pragma_table_info('h')"), (std::vector<Row>{{"TEXT,TEXT"}}));
  // Without header and rows there is nothing to create: the result is nullopt and a warning, not
  // an exception.
  EXPECT_EQ(load_source_table(db_, table_of("none", {}, {}), used_, warnings_), std::nullopt);
  EXPECT_EQ(warnings_, (std::vector<std::string>{"none.csv is empty and was skipped."}));
}

// A workbook sheet too long to hold: its kinds come with it, its rows are
// read again while it is loaded, and a failure of that read leaves no table.
TEST_F(LoadSourceTable, LoadsRowsReadAgainAndRollsBackWhenTheReadFails) {
  const std::vector<std::vector<CellValue>> rows = {{"1", "x"}, {"2", CellValue{}}};
  SourceTable table{.name = "Sheet", .source = "book.xlsx › Sheet", .header = {"n", "t"}};
  // The cells are handed over as texts, so it is these kinds that make "1" an integer in the file.
  table.read_kinds = {ColumnKind::kInteger, ColumnKind::kText};
  table.read_row_count = rows.size();
  table.read_rows = [&](const RowVisitor& visit) {
    for (const std::vector<CellValue>& row : rows) visit(row);
  };
  const std::optional<FileDatabaseTable> loaded = load_source_table(db_, table, used_, warnings_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->rows, 2u);
  EXPECT_EQ(sqlite_rows(file_, "SELECT typeof(n), n, t FROM sheet"),
            (std::vector<Row>{{"integer", "1", "x"}, {"integer", "2", "NULL"}}));

  table.name = "Broken";
  // The failure comes after one row has been handed over, so the rollback has a started load to
  // undo.
  table.read_rows = [&](const RowVisitor& visit) {
    visit(rows[0]);
    throw WorkbookError("the sheet changed while it was read");
  };
  // The reader's exception must arrive with its own type.
  EXPECT_THROW(load_source_table(db_, table, used_, warnings_), WorkbookError);
  EXPECT_FALSE(db_.in_transaction());
  EXPECT_EQ(sqlite_rows(file_, "SELECT count(*) FROM sqlite_master WHERE name = 'broken'"), (std::vector<Row>{{"0"}}));
}

TEST_F(LoadSourceTable, RollsTheFailingTableBackAndKeepsTheOnesBefore) {
  ASSERT_TRUE(load_source_table(db_, table_of("first", {"a"}, {{"1"}}), used_, warnings_));
  // The name is free among the tables loaded so far, but not in the file.
  db_.execute_batch("CREATE VIEW second AS SELECT 1");
  try {
    load_source_table(db_, table_of("second", {"a"}, {{"1"}}), used_, warnings_);
    FAIL() << "no error";
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.text(), "second.csv: view \"second\" already exists");
  }
  EXPECT_FALSE(db_.in_transaction());
  // The first table was committed by its own load, so a later failure cannot undo it.
  EXPECT_EQ(sqlite_rows(file_, "SELECT a FROM first"), (std::vector<Row>{{"1"}}));
  // Past SQLite's 2,000 columns the CREATE fails inside the transaction.
  std::vector<std::string> header;
  // c0 to c2000 makes 2,001 columns, one past the limit.
  for (int i = 0; i < 2001; ++i) header.push_back("c" + std::to_string(i));
  try {
    load_source_table(db_, table_of("third", header, {{"1"}}), used_, warnings_);
    FAIL() << "no error";
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.text(), "third.csv: too many columns on third");
  }
  EXPECT_FALSE(db_.in_transaction());
  EXPECT_EQ(sqlite_rows(file_, "SELECT count(*) FROM sqlite_master WHERE name = 'third'"), (std::vector<Row>{{"0"}}));
}

}  // namespace
}  // namespace quorvel::import_files
