#pragma once
// Grant definitions and role memberships turned into GRANT, REVOKE and (SQL
// Server) ALTER ROLE statements for one engine. Pure text work: nothing is
// sent. The object forms follow what the grant readers report, so grants
// read from a server can be written back.

#include <string>
#include <string_view>
#include <vector>

#include "db/model/engine.hpp"
#include "db/security/security_records.hpp"

namespace quorvel::db::security {

// Not blank, and only ASCII letters, digits, underscores and blanks: the
// privilege names and class words written into statements unquoted.
bool is_plain_sql_words(std::string_view text);

// MySQL's target of a trimmed object text: *.*, `db`.*, `db`.`table` or
// `table`.
std::string mysql_grant_target(std::string_view object);

// SQL Server's securable of a trimmed object text: SCHEMA::[s],
// CLASS::[schema].[name], [schema].[object] or [object]; schema.* is the
// schema. Throws AppError (Query) for a class word that is not plain words.
std::string sqlserver_securable(std::string_view object);

// The principal the statements name, as its engine writes it: the quoted
// name, the MySQL account or the MariaDB role name.
struct Grantee {
  DbType type = DbType::kPostgresql;
  std::string text{};
};

// Appends one GRANT per definition that yields one, in list order. Throws
// AppError (Query) for a privilege name that is not plain words, or an
// object the engine cannot grant on; nothing is appended then.
void append_grant_statements(std::vector<std::string>& out, const Grantee& grantee,
                             const std::vector<DbGrantDefinition>& grants);

// Appends one REVOKE per definition that yields one, in list order; the same
// refusals as grants.
void append_revoke_statements(std::vector<std::string>& out, const Grantee& grantee,
                              const std::vector<DbGrantDefinition>& revokes);

// Appends one membership statement per usable role; blank roles and roles
// whose name fails the name check are left out without an error.
void append_membership_statements(std::vector<std::string>& out, const Grantee& grantee,
                                  const std::vector<std::string>& roles);

}  // namespace quorvel::db::security
