/*
 * Builds GRANT, REVOKE and role membership statements as text, each ending in a semicolon, and
 * appends them to the caller's list. Grants and revokes share append_privilege_statements:
 * target_of turns the object text into the engine's ON target, and privilege_list checks and joins
 * the privilege words. The grantee text goes in as it is, so the caller must have quoted it
 * already. Object names are quoted for the engine, while privilege and class words stand bare and
 * must pass is_plain_sql_words first.
 */
#include "db/security/grant_statements.hpp"

#include <fmt/format.h>

#include <optional>

#include "core/app_error.hpp"
#include "core/ascii_text.hpp"
#include "db/security/principal_names.hpp"
#include "db/sql/identifiers.hpp"

namespace quorvel::db::security {
namespace {

// The two halves of a name such as sales.orders, not yet quoted.
struct DottedName {
  std::string first{};
  std::string second{};
};

// Split at the first `mark`, both parts trimmed; none without the mark.
std::optional<DottedName> split_at(std::string_view text, std::string_view mark) {
  // Only the first mark divides: "a.b.c" gives "a" and "b.c", and the callers then quote "b.c" as
  // one name.
  const std::size_t at = text.find(mark);
  if (at == std::string_view::npos) return std::nullopt;
  return DottedName{.first = trimmed(text.substr(0, at)), .second = trimmed(text.substr(at + mark.size()))};
}

// Privilege and class words are keywords and cannot be quoted, so this check is what keeps
// punctuation out of the statement: "SELECT;" is refused for its semicolon.
void require_plain_words(std::string_view text) {
  if (!is_plain_sql_words(text)) {
    throw core::AppError::query(fmt::format(
        "'{}' is not a privilege or class name: only letters, digits, underscores and blanks are allowed", text));
  }
}

// The words are checked one by one before joining, since the commas of the finished list would
// fail the same check.
std::string privilege_list(const std::vector<std::string>& privileges) {
  for (const std::string& privilege : privileges) require_plain_words(privilege);
  return fmt::format("{}", fmt::join(privileges, ", "));
}

bool is_word(std::string_view text, std::string_view word) { return core::equals_ignoring_ascii_case(text, word); }

// The ON clause of a PostgreSQL grant or revoke; none for a blank object.
// Grants and revokes read the object alike, so whatever was granted can be
// revoked by the same text.
std::optional<std::string> postgres_target(std::string_view object) {
  if (object.empty()) return std::nullopt;
  // These forms are tested before the split, because "*.*" has a dot and would otherwise become
  // every table of a schema named "*".
  if (object == "*" || object == "*.*") return std::string("ALL TABLES IN SCHEMA public");
  if (const auto parts = split_at(object, ".")) {
    if (parts->second == "*") return "ALL TABLES IN SCHEMA " + quote_ansi_identifier(parts->first);
    // Both "sales." and "sales.schema" give the SCHEMA form, while "sales.orders" goes on to the
    // TABLE form.
    if (parts->second.empty() || is_word(parts->second, "schema")) {
      return "SCHEMA " + quote_ansi_identifier(parts->first);
    }
    return fmt::format("TABLE {}.{}", quote_ansi_identifier(parts->first), quote_ansi_identifier(parts->second));
  }
  // A name without a dot is read as a database, not as a table.
  return "DATABASE " + quote_ansi_identifier(object);
}

// The Oracle object of a grant or revoke; empty for system privileges and
// roles (no ON clause). Oracle has no grant on every object of a schema.
std::string oracle_target(std::string_view object) {
  if (const auto parts = split_at(object, ".")) {
    if (parts->second == "*") {
      throw core::AppError::query(
          fmt::format("Oracle cannot grant on every object of schema {} at once; name each object instead",
                      parts->first));
    }
    return fmt::format("{}.{}", quote_ansi_identifier(parts->first), quote_ansi_identifier(parts->second));
  }
  return quote_ansi_identifier(object);
}

// How one definition reads for an engine: no statement, or the privileges
// and the ON target (empty for none).
struct Target {
  // False means the definition is skipped; true with an empty target means a statement without an
  // ON clause. The target is empty in both cases, so it could not tell them apart alone.
  bool yields = false;
  std::string on{};
};

// A blank object depends on the engine: PostgreSQL, MySQL and MariaDB drop the definition, while
// Oracle and SQL Server grant without an ON clause.
Target target_of(DbType type, std::string_view object) {
  switch (type) {
    case DbType::kPostgresql: {
      const std::optional<std::string> on = postgres_target(object);
      return on ? Target{.yields = true, .on = *on} : Target{};
    }
    case DbType::kMysql:
    case DbType::kMariadb:
      if (object.empty()) return {};
      return Target{.yields = true, .on = mysql_grant_target(object)};
    case DbType::kOracle:
      // read_oracle_grants reports system privileges under SYSTEM, so the word has to mean the
      // same as a blank object.
      if (object.empty() || is_word(object, "SYSTEM")) return Target{.yields = true, .on = ""};
      // Roles are granted by append_membership_statements, not as privileges.
      if (is_word(object, "ROLE")) return {};
      return Target{.yields = true, .on = oracle_target(object)};
    case DbType::kSqlserver:
      // Without an ON clause SQL Server applies the permission to the current database, which is
      // what DATABASE stands for in the listing.
      if (object.empty() || is_word(object, "DATABASE")) return Target{.yields = true, .on = ""};
      if (is_word(object, "ROLE")) return {};
      return Target{.yields = true, .on = sqlserver_securable(object)};
    case DbType::kSqlite: break;
  }
  return {};
}

// GRANT or REVOKE statements; `to_word` is TO or FROM.
void append_privilege_statements(std::vector<std::string>& out, const Grantee& grantee,
                                 const std::vector<DbGrantDefinition>& definitions, std::string_view verb,
                                 std::string_view to_word) {
  // Statements collect here first, so a refusal halfway through the definitions leaves the
  // caller's list as it was.
  std::vector<std::string> built;
  for (const DbGrantDefinition& definition : definitions) {
    // Skipped definitions are not checked in full: without privileges the object is not even read,
    // and when the object yields nothing the privilege words are not looked at.
    if (definition.privileges.empty()) continue;
    const Target target = target_of(grantee.type, trimmed(definition.object));
    if (!target.yields) continue;
    const std::string privileges = privilege_list(definition.privileges);
    // CREATE SESSION on SYSTEM, with REVOKE and FROM, becomes "REVOKE CREATE SESSION FROM" and the
    // grantee; any other target goes in behind ON.
    if (target.on.empty()) {
      built.push_back(fmt::format("{} {} {} {};", verb, privileges, to_word, grantee.text));
    } else {
      built.push_back(fmt::format("{} {} ON {} {} {};", verb, privileges, target.on, to_word, grantee.text));
    }
  }
  out.insert(out.end(), built.begin(), built.end());
}

}  // namespace

bool is_plain_sql_words(std::string_view text) {
  // Nothing is found in an empty text either, so empty and all-blank texts are both refused here;
  // the loop alone would let them pass.
  if (text.find_first_not_of(' ') == std::string_view::npos) return false;
  for (const char c : text) {
    // The ranges do not depend on the locale, as isalpha would. Of the white space only the space
    // passes, so a tab or line break is refused.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                       c == ' ';
    if (!plain) return false;
  }
  return true;
}

std::string mysql_grant_target(std::string_view object) {
  // This form must stay bare, as quoting would turn the wildcards into names.
  if (object == "*.*") return std::string(object);
  if (const auto parts = split_at(object, ".")) {
    if (parts->second == "*") return quote_mysql_identifier(parts->first) + ".*";
    return quote_mysql_identifier(parts->first) + "." + quote_mysql_identifier(parts->second);
  }
  return quote_mysql_identifier(object);
}

std::string sqlserver_securable(std::string_view object) {
  // Every part of a dotted name is bracketed on its own: [dbo.t] would name
  // an object called "dbo.t" in the default schema.
  const auto qualified = [](std::string_view name) {
    if (const auto parts = split_at(name, ".")) {
      return quote_sqlserver_identifier(parts->first) + "." + quote_sqlserver_identifier(parts->second);
    }
    return quote_sqlserver_identifier(name);
  };
  // The double colon is looked for before the dot, because OBJECT::dbo.t holds both and a split at
  // the dot would take "OBJECT::dbo" for the schema.
  if (const auto parts = split_at(object, "::")) {
    // A schema name has one part, so the rest is bracketed whole: SCHEMA::a.b gives SCHEMA::[a.b],
    // while type::dbo.t gives TYPE::[dbo].[t].
    if (is_word(parts->first, "SCHEMA")) return "SCHEMA::" + quote_sqlserver_identifier(parts->second);
    require_plain_words(parts->first);
    return core::ascii_upper(parts->first) + "::" + qualified(parts->second);
  }
  if (const auto parts = split_at(object, ".")) {
    if (parts->second == "*") return "SCHEMA::" + quote_sqlserver_identifier(parts->first);
  }
  return qualified(object);
}

void append_grant_statements(std::vector<std::string>& out, const Grantee& grantee,
                             const std::vector<DbGrantDefinition>& grants) {
  append_privilege_statements(out, grantee, grants, "GRANT", "TO");
}

void append_revoke_statements(std::vector<std::string>& out, const Grantee& grantee,
                              const std::vector<DbGrantDefinition>& revokes) {
  append_privilege_statements(out, grantee, revokes, "REVOKE", "FROM");
}

void append_membership_statements(std::vector<std::string>& out, const Grantee& grantee,
                                  const std::vector<std::string>& roles) {
  for (const std::string& entry : roles) {
    const std::string role = trimmed(entry);
    if (role.empty()) continue;
    std::string role_name = role;
    std::string role_host = "%";
    // Only MySQL and MariaDB split a role at the @: "reader@localhost" gives reader and localhost,
    // and plain "reader" keeps the host "%". For the other engines the @ stays part of the name.
    if (grantee.type == DbType::kMysql || grantee.type == DbType::kMariadb) {
      if (const auto parts = split_at(role, "@")) {
        role_name = parts->first;
        role_host = parts->second;
      }
    }
    try {
      validate_principal_name(role_name);
    } catch (const core::AppError&) {
      continue;
    }
    switch (grantee.type) {
      case DbType::kPostgresql:
      case DbType::kOracle:
        out.push_back(fmt::format("GRANT {} TO {};", quote_ansi_identifier(role_name), grantee.text));
        break;
      case DbType::kMysql:
      case DbType::kMariadb:
        out.push_back(fmt::format("GRANT {} TO {};", mysql_role_name(grantee.type, role_name, role_host),
                                  grantee.text));
        break;
      case DbType::kSqlserver:
        // SQL Server has no GRANT for role membership; the member is added by altering the role.
        out.push_back(fmt::format("ALTER ROLE {} ADD MEMBER {};", quote_sqlserver_identifier(role_name),
                                  grantee.text));
        break;
      case DbType::kSqlite: break;
    }
  }
}

}  // namespace quorvel::db::security
