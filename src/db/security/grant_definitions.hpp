#pragma once
// Grant listing items turned back into the editable grant definitions of the
// principal dialog: privilege texts split into names, and MySQL's GRANT
// lines parsed into an object and its privileges.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/security/security_records.hpp"

namespace quorvel::db::security {

// Cut at every comma, each piece trimmed of blanks and upper-cased (ASCII),
// empty pieces dropped, order kept.
std::vector<std::string> split_privilege_list(std::string_view text);

// Each item with its privilege text split; items left with no privilege
// are dropped.
std::vector<DbGrantDefinition> split_grant_privileges(const std::vector<DbGrant>& items);

// The object and privileges of one SHOW GRANTS line; none for USAGE lines,
// role grants and lines without ON ... TO.
std::optional<DbGrantDefinition> mysql_grant_line_to_definition(std::string_view line);

// The definitions of the lines of a MySQL grant listing, in order.
std::vector<DbGrantDefinition> mysql_grants_to_definitions(const std::vector<DbGrant>& items);

// A grant object without backticks, trimmed.
std::string normalize_mysql_grant_object(std::string_view object);

}  // namespace quorvel::db::security
