#pragma once
// The checks every security command makes on a principal's name and MySQL
// host before anything reaches the server, and the few ways the security
// statements write a name or a text into SQL: escaped string literals, MySQL
// accounts and MariaDB role names. Identifier quoting is db/sql/identifiers.

#include <optional>
#include <string>
#include <string_view>

#include "db/model/engine.hpp"

namespace quorvel::db::security {

// Refuses with a Query error a name that is blank ("Principal name is
// required"), longer than 128 bytes once trimmed ("Principal name is too long
// (max 128)") or holding ' " ; or @ ("Principal name contains invalid
// characters"). The caller goes on with the text it holds.
void validate_principal_name(std::string_view name);

// Refuses with a Query error a blank host ("Host is required for MySQL
// principals") or one holding ' " or ; ("Host contains invalid characters").
void validate_principal_host(std::string_view host);

// Each single quote doubled (PostgreSQL, Oracle, SQL Server literals).
std::string escape_sql_literal(std::string_view text);
// Each backslash doubled, then each single quote doubled (MySQL, MariaDB).
std::string escape_mysql_literal(std::string_view text);
// "'user'@'host'" with both parts escaped for MySQL; nothing is trimmed.
std::string mysql_account_name(std::string_view user, std::string_view host);

// MariaDB roles are plain names with no host: its listing shows them with the
// empty host, and its commands take a given empty host as naming a role.
bool names_mariadb_role(DbType type, const std::optional<std::string>& host);

// The name MySQL statements write for a role: MariaDB's backticked name,
// MySQL's account of `user` and `host`.
std::string mysql_role_name(DbType type, std::string_view user, std::string_view host);

// A text without its Unicode white space at both ends.
std::string trimmed(std::string_view text);

}  // namespace quorvel::db::security
