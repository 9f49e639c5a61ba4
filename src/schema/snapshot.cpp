/*
 * Decides what belongs in a snapshot by testing schema, database and index names against fixed
 * lists, a foreign key list or the connection's schema setting. The functions share only constant
 * tables and change nothing, so they can be called in any order. Postgres and Oracle schemas and
 * SQL Server databases are matched exactly, while SQL Server schemas, the setting's names and
 * listing lookups ignore ASCII case.
 */
#include "schema/snapshot.hpp"

#include <array>
#include <set>

#include "core/ascii_text.hpp"
#include "core/unicode_text.hpp"

namespace quorvel::schema {
namespace {

constexpr std::array<std::string_view, 3> kPostgresSystemSchemas = {"information_schema", "pg_catalog", "pg_toast"};
constexpr std::array<std::string_view, 27> kOracleSystemSchemas = {
    "SYS",    "SYSTEM", "OUTLN",   "DBSNMP",    "APPQOSSYS", "MDSYS",   "XDB",         "WMSYS",
    "CTXSYS", "OLAPSYS", "ORDDATA", "ORDSYS",   "ORDPLUGINS", "SI_INFORMTN_SCHEMA", "AUDSYS", "GSMADMIN_INTERNAL",
    "OJVMSYS", "DVSYS",  "LBACSYS", "ANONYMOUS", "GGSYS",     "GSMCATUSER", "SYSBACKUP", "SYSDG",
    "SYSKM",  "SYSRAC", "XS$NULL"};
constexpr std::array<std::string_view, 12> kSqlServerSystemSchemas = {
    "sys",           "INFORMATION_SCHEMA", "guest",          "db_accessadmin",      "db_backupoperator",
    "db_datareader", "db_datawriter",      "db_ddladmin",    "db_denydatareader",   "db_denydatawriter",
    "db_owner",      "db_securityadmin"};
constexpr std::array<std::string_view, 4> kSqlServerSystemDatabases = {"master", "tempdb", "model", "msdb"};

// N is deduced from the argument, so one linear search serves lists of different lengths. Case
// counts: "sys" does not match "SYS".
template <std::size_t N>
bool listed_exactly(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::string_view candidate : names) {
    if (candidate == name) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> configured_schemas(const std::optional<std::string>& setting) {
  if (!setting) return std::nullopt;
  const std::string_view trimmed = core::trim_unicode_white_space(*setting);
  // Blank must become none here. Passed on as text, it would hold no usable name, and
  // schema_is_selected would then reject every schema instead of accepting all.
  if (trimmed.empty() || trimmed == "*") return std::nullopt;
  return std::string(trimmed);
}

bool schema_is_selected(const std::optional<std::string>& setting, std::string_view schema) {
  const std::optional<std::string> configured = configured_schemas(setting);
  if (!configured) return true;
  std::string_view rest = *configured;
  while (true) {
    const std::size_t comma = rest.find(',');
    // Without a comma, substr(0, npos) takes the whole remainder, so the last name is tested
    // before the loop ends. For "public, Sales" the pieces are "public" and "Sales", and the
    // schema "sales" matches the second.
    const std::string_view piece = core::trim_unicode_white_space(rest.substr(0, comma));
    if (!piece.empty() && core::equals_ignoring_ascii_case(piece, schema)) return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

std::vector<db::IndexInfo> non_foreign_key_indexes(const std::vector<db::ForeignKeyInfo>& foreign_keys,
                                                   const std::vector<db::IndexInfo>& indexes) {
  std::set<std::string> names;
  // Both sides go through the same lower-casing, so a key "FK_Orders" also removes an index
  // reported as "fk_orders".
  for (const db::ForeignKeyInfo& key : foreign_keys) names.insert(core::unicode_lower(key.name));
  std::vector<db::IndexInfo> kept;
  for (const db::IndexInfo& index : indexes) {
    if (!names.contains(core::unicode_lower(index.name))) kept.push_back(index);
  }
  return kept;
}

bool is_postgres_system_schema(std::string_view schema) { return listed_exactly(kPostgresSystemSchemas, schema); }
bool is_oracle_system_schema(std::string_view schema) { return listed_exactly(kOracleSystemSchemas, schema); }
bool is_sqlserver_system_database(std::string_view database) {
  return listed_exactly(kSqlServerSystemDatabases, database);
}
// Unlike the other system checks this one ignores ASCII case, so "SYS" and "information_schema"
// match too.
bool is_sqlserver_snapshot_system_schema(std::string_view schema) {
  for (std::string_view candidate : kSqlServerSystemSchemas) {
    if (core::equals_ignoring_ascii_case(candidate, schema)) return true;
  }
  return false;
}

std::optional<std::string> find_listed_name(const std::vector<std::string>& listing, std::string_view name) {
  for (const std::string& entry : listing) {
    if (core::equals_ignoring_ascii_case(entry, name)) return entry;
  }
  return std::nullopt;
}

bool name_not_listed(const std::vector<std::string>& listing, std::string_view name) {
  return !find_listed_name(listing, name).has_value();
}

}  // namespace quorvel::schema
