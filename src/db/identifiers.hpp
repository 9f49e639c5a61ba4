#pragma once
// Identifier quoting of the five SQL dialects, for SQL text the back end
// builds around names that come from catalogs or from the user. Values are
// never quoted here: they are bound, or written by the row-change builders.

#include <string>
#include <string_view>

namespace quorvel::db {

// The name between double quotes, every double quote inside doubled
// (PostgreSQL, Oracle, SQLite).
std::string quote_ansi_identifier(std::string_view name);

// The name between backticks, every backtick inside doubled (MySQL, MariaDB).
std::string quote_mysql_identifier(std::string_view name);

// The name between square brackets, every "]" inside doubled (SQL Server).
std::string quote_sqlserver_identifier(std::string_view name);

}  // namespace quorvel::db
