/*
 * Reads the privileges of one principal from a live server and returns them as DbGrant items.
 * read_principal_grants refuses SQLite and then hands over to the reader for the engine, which
 * checks the name before it goes into SQL text and runs its queries under the catalog timeout.
 * PostgreSQL rows, SQL Server rows and Oracle's object privileges pass through GrantGroups, which
 * merges the rows of one object. MySQL lines and Oracle's system and role rows each become an item
 * of their own.
 */
#include "db/security/grant_listing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "core/app_error.hpp"
#include "core/ascii_text.hpp"
#include "db/sql/identifiers.hpp"
#include "db/provider/db_provider.hpp"
#include "db/provider/live_connection.hpp"
#include "db/security/principal_names.hpp"
#include "db/security/security_frame.hpp"

namespace quorvel::db::security {
namespace {

// Oracle's admin_option and grantable cells are texts; anything but YES, in either case, counts as
// no, an empty cell included.
bool is_yes(std::string_view text) { return core::equals_ignoring_ascii_case(text, "YES"); }

// An Oracle section: its rows, or none when neither view could be read.
std::optional<QueryResult> oracle_section(LiveConnection& connection, const std::string& dba_sql,
                                          const std::string& all_sql) {
  try {
    return query_dictionary_with_fallback(connection, dba_sql, all_sql, kCatalogTimeoutSecs);
  } catch (const core::AppError&) {
    // Turning the error into none lets read_oracle_grants go on with its other sections. An empty
    // result is different: that section was read and had no rows.
    return std::nullopt;
  }
}

}  // namespace

void GrantGroups::add(std::string object, std::string privilege) {
  // groups_ stays sorted by object, so a binary search finds either the object's group or the
  // place where a new one keeps the order. With A.T and C.T present, adding B.T stops at C.T and
  // inserts in front of it.
  const auto at = std::lower_bound(groups_.begin(), groups_.end(), object,
                                   [](const auto& group, const std::string& key) { return group.first < key; });
  if (at != groups_.end() && at->first == object) {
    // A known object only extends its group; a privilege that arrives twice is kept twice.
    at->second.push_back(std::move(privilege));
    return;
  }
  groups_.insert(at, {std::move(object), {std::move(privilege)}});
}

std::vector<DbGrant> GrantGroups::items() const {
  std::vector<DbGrant> items;
  for (const auto& [object, privileges] : groups_) {
    items.push_back(DbGrant{.object = object, .privileges = fmt::format("{}", fmt::join(privileges, ", "))});
  }
  return items;
}

std::int64_t sqlserver_major_id(std::string_view text) {
  // std::from_chars takes a minus sign but no plus, so one leading plus is removed first. Without
  // the check that follows, "+-5" would shrink to "-5" and be read as a number; it gives 0
  // instead.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return 0;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up: "12x" stops at the x and gives 0, as do an empty text and a
  // number that does not fit 64 bits.
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

std::vector<DbGrant> read_postgres_grants(LiveConnection& connection, std::string_view name) {
  validate_principal_name(name);
  // The name is compared as a string literal here, so it is escaped as one and not quoted as an
  // identifier. Sorting by privilege_type sets the order inside each group, because GrantGroups
  // keeps arrival order: INSERT and SELECT on one table read "INSERT, SELECT".
  const QueryResult result = query_sql(
      connection,
      fmt::format("SELECT table_schema, table_name, privilege_type FROM information_schema.role_table_grants "
                  "WHERE grantee = '{}' ORDER BY table_schema, table_name, privilege_type",
                  escape_sql_literal(name)),
      kCatalogTimeoutSecs);
  const auto schema_at = find_result_column(result, "table_schema");
  const auto table_at = find_result_column(result, "table_name");
  const auto privilege_at = find_result_column(result, "privilege_type");
  GrantGroups groups;
  for (const ResultRow& row : result.rows) {
    groups.add(fmt::format("{}.{}", cell_text(row, schema_at), cell_text(row, table_at)),
               cell_text(row, privilege_at));
  }
  return groups.items();
}

std::vector<DbGrant> read_mysql_grants(LiveConnection& connection, DbType type, std::string_view name,
                                       const std::optional<std::string>& host) {
  validate_principal_name(name);
  std::string grantee;
  // The role test needs the host as the caller gave it, before value_or puts "%" in place of a
  // missing one. A role is named alone, without a host part.
  if (names_mariadb_role(type, host)) {
    grantee = quote_mysql_identifier(name);
  } else {
    const std::string account_host = host.value_or("%");
    validate_principal_host(account_host);
    grantee = mysql_account_name(name, account_host);
  }
  const QueryResult result = query_sql(connection, "SHOW GRANTS FOR " + grantee, kCatalogTimeoutSecs);
  std::vector<DbGrant> items;
  for (const ResultRow& row : result.rows) {
    // The heading of the SHOW GRANTS column contains the account, so the cell is taken by position
    // and not by name; a row without cells has to be skipped before that.
    if (row.empty()) continue;
    std::string line = cell_text(row, 0);
    if (!line.empty()) items.push_back(DbGrant{.object = "", .privileges = std::move(line)});
  }
  return items;
}

std::vector<DbGrant> read_oracle_grants(LiveConnection& connection, std::string_view name) {
  validate_principal_name(name);
  const std::string grantee = escape_sql_literal(name);
  std::vector<DbGrant> items;
  // Builds the same query for both views of one suffix: tab_privs gives dba_tab_privs and
  // all_tab_privs. Both select the same columns, so the code below looks them up without knowing
  // which view answered.
  const auto section = [&](std::string_view columns, std::string_view view_suffix, std::string_view order) {
    return oracle_section(
        connection,
        fmt::format("SELECT {} FROM dba_{} WHERE grantee = '{}' ORDER BY {}", columns, view_suffix, grantee, order),
        fmt::format("SELECT {} FROM all_{} WHERE grantee = '{}' ORDER BY {}", columns, view_suffix, grantee, order));
  };
  if (const auto system = section("privilege, admin_option", "sys_privs", "privilege")) {
    const auto privilege_at = find_result_column(*system, "privilege");
    const auto admin_at = find_result_column(*system, "admin_option");
    for (const ResultRow& row : system->rows) {
      const std::string privilege = cell_text(row, privilege_at);
      if (privilege.empty()) continue;
      // SYSTEM is a fixed word that target_of also knows: it reads it as a grant without an ON
      // clause.
      items.push_back(DbGrant{.object = "SYSTEM",
                              .privileges = is_yes(cell_text(row, admin_at))
                                                ? fmt::format("{} (WITH ADMIN OPTION)", privilege)
                                                : privilege});
    }
  }
  if (const auto roles = section("granted_role, admin_option", "role_privs", "granted_role")) {
    const auto role_at = find_result_column(*roles, "granted_role");
    const auto admin_at = find_result_column(*roles, "admin_option");
    for (const ResultRow& row : roles->rows) {
      const std::string role = cell_text(row, role_at);
      if (role.empty()) continue;
      // The object ROLE tells these entries from privileges; target_of yields no statement for it.
      items.push_back(DbGrant{.object = "ROLE",
                              .privileges = is_yes(cell_text(row, admin_at))
                                                ? fmt::format("ROLE {} (WITH ADMIN OPTION)", role)
                                                : fmt::format("ROLE {}", role)});
    }
  }
  if (const auto objects =
          section("owner, table_name, privilege, grantable", "tab_privs", "owner, table_name, privilege")) {
    const auto owner_at = find_result_column(*objects, "owner");
    const auto table_at = find_result_column(*objects, "table_name");
    const auto privilege_at = find_result_column(*objects, "privilege");
    const auto grantable_at = find_result_column(*objects, "grantable");
    // Only object privileges can share an object across rows, so only they are grouped. The groups
    // are kept apart from items, which leaves the system and role entries in front.
    GrantGroups groups;
    for (const ResultRow& row : objects->rows) {
      const std::string privilege = cell_text(row, privilege_at);
      groups.add(fmt::format("{}.{}", cell_text(row, owner_at), cell_text(row, table_at)),
                 is_yes(cell_text(row, grantable_at)) ? fmt::format("{} (WITH GRANT OPTION)", privilege) : privilege);
    }
    // items() returns a new vector that lives until the loop ends, so its elements can be moved
    // out.
    for (DbGrant& item : groups.items()) items.push_back(std::move(item));
  }
  return items;
}

std::vector<DbGrant> read_sqlserver_grants(LiveConnection& connection, std::string_view name) {
  validate_principal_name(name);
  // The join turns the name into the id that permissions are stored under. Sorting by
  // permission_name sets the order inside each group.
  const QueryResult result = query_sql(
      connection,
      fmt::format("SELECT COALESCE( NULLIF(OBJECT_SCHEMA_NAME(p.major_id) + '.' + OBJECT_NAME(p.major_id), '.'), "
                  "SCHEMA_NAME(p.major_id), USER_NAME(p.major_id), CASE WHEN p.class_desc = 'DATABASE' THEN "
                  "'DATABASE' ELSE p.class_desc END ) AS object_name, p.permission_name, p.state_desc, "
                  "p.class_desc, p.major_id FROM sys.database_permissions p JOIN sys.database_principals dp ON "
                  "p.grantee_principal_id = dp.principal_id WHERE dp.name = '{}' ORDER BY object_name, "
                  "p.permission_name",
                  escape_sql_literal(name)),
      kCatalogTimeoutSecs);
  const auto object_at = find_result_column(result, "object_name");
  const auto permission_at = find_result_column(result, "permission_name");
  const auto state_at = find_result_column(result, "state_desc");
  const auto class_at = find_result_column(result, "class_desc");
  const auto major_at = find_result_column(result, "major_id");
  GrantGroups groups;
  for (const ResultRow& row : result.rows) {
    const std::string permission = cell_text(row, permission_at);
    // A row without a permission is dropped before it can open a group with an empty entry.
    if (permission.empty()) continue;
    std::string object = cell_text(row, object_at);
    if (object.empty()) {
      const std::string class_desc = cell_text(row, class_at);
      // A cell that is not a number comes back as 0 and so shares the labels made from the class
      // alone.
      const std::int64_t major_id = sqlserver_major_id(cell_text(row, major_at));
      if (major_id != 0) {
        // Class TYPE, id 257 and permission EXECUTE give "TYPE:257:EXECUTE". The permission is
        // part of the label, so two permissions on one such id form two groups.
        object = fmt::format("{}:{}:{}", class_desc, major_id, permission);
      } else if (core::equals_ignoring_ascii_case(class_desc, "DATABASE")) {
        object = "DATABASE";
      } else if (core::equals_ignoring_ascii_case(class_desc, "SCHEMA")) {
        object = "SCHEMA";
      } else {
        object = class_desc;
      }
    }
    groups.add(std::move(object),
               core::equals_ignoring_ascii_case(cell_text(row, state_at), "GRANT_WITH_GRANT_OPTION")
                   ? fmt::format("{} (WITH GRANT OPTION)", permission)
                   : permission);
  }
  return groups.items();
}

std::vector<DbGrant> read_principal_grants(LiveConnection& connection, DbType type, std::string_view name,
                                           const std::optional<std::string>& host) {
  refuse_sqlite_reader(type);
  switch (type) {
    // The host matters only to the MySQL family; the other readers are called without it.
    case DbType::kPostgresql: return read_postgres_grants(connection, name);
    case DbType::kMysql:
    case DbType::kMariadb: return read_mysql_grants(connection, type, name, host);
    case DbType::kOracle: return read_oracle_grants(connection, name);
    case DbType::kSqlserver: return read_sqlserver_grants(connection, name);
    // SQLite was turned away before the switch, so this case has no reader to call.
    case DbType::kSqlite: break;
  }
  return {};
}

}  // namespace quorvel::db::security
