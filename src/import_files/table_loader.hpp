#pragma once
// Turning one source table into a typed SQLite table of the new file
// database: the cleaned table name, unique column names, inferred kinds,
// and one transaction with one prepared INSERT and values bound in their
// kind.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.hpp"
#include "import_files/source_table.hpp"

namespace quorvel::store {
class Database;
}

namespace quorvel::import_files {

struct FileDatabaseTable {
  std::string name{};
  std::string source{};
  std::uint64_t rows = 0;
  std::vector<std::string> columns{};
  bool operator==(const FileDatabaseTable&) const = default;
};

constexpr auto record_description(const FileDatabaseTable*) {
  using R = FileDatabaseTable;
  return core::describe_record<R>("FileDatabaseTable", core::field("name", &R::name), core::field("source", &R::source),
                                  core::field("rows", &R::rows), core::field("columns", &R::columns));
}

// A lower-case ASCII name from `name`: common accented vowels and ñ without
// their accents, any other run of characters as one "_", "_" trimmed,
// "data" when nothing is left, "t_" before a leading digit, and "_2", "_3",
// ... until it is not in `used`, to which it is added.
std::string sql_table_name(std::string_view name, std::set<std::string>& used);

// `count` names: the trimmed header text, or "column_{n}" (1-based) where it
// is missing or blank, made unique ignoring Unicode case with "_2", "_3", ...
std::vector<std::string> derive_column_names(const std::vector<std::string>& header, std::size_t count);

// Creates and fills the table of `table` in `db` inside "BEGIN DEFERRED" ...
// "COMMIT". Returns none, with the warning "{source} is empty and was
// skipped.", when the table has neither header nor rows. Appends the
// column_N warning when rows are wider than the header. Throws
// core::AppError (Store) "{source}: {SQLite message}" after rolling the
// table back when a statement fails, and what reading the rows again throws
// (a sheet's WorkbookError) after rolling it back likewise.
std::optional<FileDatabaseTable> load_source_table(store::Database& db, const SourceTable& table,
                                                   std::set<std::string>& used_names,
                                                   std::vector<std::string>& warnings);

}  // namespace quorvel::import_files
