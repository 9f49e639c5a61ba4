#pragma once
// Reading an SQLite file's rows as texts, for tests that check what a store
// holds without going through the code under test.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::testing {

using Row = std::vector<std::string>;

// Every row of `sql`; each value as SQLite's text form, NULL as "NULL".
// Throws std::runtime_error on any SQLite failure.
std::vector<Row> sqlite_rows(const std::filesystem::path& file, std::string_view sql);

// Runs `sql` (one or more statements). Throws std::runtime_error.
void sqlite_exec(const std::filesystem::path& file, std::string_view sql);

}  // namespace quorvel::testing
