#pragma once
// What one principal has been granted, read from the engine's catalog with
// fixed queries: a flat list of items, each an object and one privilege
// text. MySQL gives the SHOW GRANTS lines whole; the other engines group
// their rows by object.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/model/engine.hpp"
#include "db/security/security_records.hpp"

namespace quorvel::db {
struct LiveConnection;
}

namespace quorvel::db::security {

// The grants of `name` (MySQL and MariaDB: at `host`, none meaning "%"; on
// MariaDB an empty host names a role). Checks the name (and host) first.
// Throws AppError: the SQLite refusal, a check's refusal, a failing query
// (Oracle sections that cannot be read are left out instead).
std::vector<DbGrant> read_principal_grants(LiveConnection& connection, DbType type, std::string_view name,
                                           const std::optional<std::string>& host);

std::vector<DbGrant> read_postgres_grants(LiveConnection& connection, std::string_view name);
std::vector<DbGrant> read_mysql_grants(LiveConnection& connection, DbType type, std::string_view name,
                                       const std::optional<std::string>& host);
std::vector<DbGrant> read_oracle_grants(LiveConnection& connection, std::string_view name);
std::vector<DbGrant> read_sqlserver_grants(LiveConnection& connection, std::string_view name);

// Pairs of object and privilege, grouped by object: objects in byte order,
// privileges in arrival order joined with ", ".
class GrantGroups {
 public:
  void add(std::string object, std::string privilege);
  std::vector<DbGrant> items() const;

 private:
  std::vector<std::pair<std::string, std::vector<std::string>>> groups_;
};

// SQL Server's `major_id` cell as a signed 64-bit number: integers as they
// are, texts of an optional sign and digits; anything else 0.
std::int64_t sqlserver_major_id(std::string_view text);

}  // namespace quorvel::db::security
