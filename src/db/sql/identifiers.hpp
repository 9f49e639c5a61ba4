#pragma once
// Identifier quoting of the five SQL dialects, for SQL text the back end
// builds around names that come from catalogs or from the user, and the plain
// string literal that generated DDL embeds. Row values are never quoted here:
// they are bound, or written by the row-change builders.

#include <string>
#include <string_view>

namespace quorvel::db {

// The name between double quotes, every double quote inside doubled
// (PostgreSQL, Oracle, SQLite).
std::string quote_ansi_identifier(std::string_view name);

// The name between backticks, every backtick inside doubled (MySQL and
// MariaDB).
std::string quote_mysql_identifier(std::string_view name);

// The name between square brackets, every "]" inside doubled (SQL Server).
std::string quote_sqlserver_identifier(std::string_view name);

// SQLite's name of an object: the quoted name alone when `schema` is empty or
// only white space, else the quoted schema (as given, untrimmed), a dot and
// the quoted name.
std::string qualify_sqlite_name(std::string_view schema, std::string_view name);

// The text between single quotes, every single quote inside doubled; no other
// character is escaped. The string literal of generated DDL (defaults,
// comments); not for MySQL row values, whose backslashes need escaping too.
std::string quote_sql_string(std::string_view text);

}  // namespace quorvel::db
