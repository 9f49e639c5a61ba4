#pragma once
// Interim statement helpers used by the SQL Server and Oracle executors until
// the shared splitter and execution frame land; same names and contracts.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::db {

// The text without leading blanks and comments.
std::string_view strip_leading_comments(std::string_view text);
// The statements of `text`, cut at semicolons outside quotes and comments,
// trimmed, empty ones dropped.
std::vector<std::string> split_sql_statements(std::string_view text);
// The first word after leading comments, ASCII letters upper-cased.
std::string statement_first_keyword(std::string_view statement);
// The first word is one of the twelve row-returning statement kinds.
bool statement_returns_rows(std::string_view statement);
// "Statement i+1 of n failed (i already applied)." with the SQL and error.
std::string format_statement_error(std::size_t index, std::size_t total, std::string_view statement,
                                   std::string_view error);

// Table-type tests on the ASCII upper-cased type text, by substring.
bool is_view_type(std::string_view type);
bool is_routine_type(std::string_view type);
// "PROCEDURE", "FUNCTION" (also for ROUTINE), or empty.
std::string routine_keyword(std::string_view type);

}  // namespace quorvel::db
