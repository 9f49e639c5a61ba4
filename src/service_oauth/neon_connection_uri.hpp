#pragma once
// The connection string Neon gives for a project, read into connection
// details by the one reading of connection URLs (db/connection/connection_url).

#include <string_view>

#include "service_oauth/service_projects.hpp"

namespace quorvel::service_oauth {

// Reads "postgresql://user:password@host:port/database?options" as
// db::read_connection_address does: port 5432 when none is given; user,
// password and database percent-decoded (each kept as written when that is
// not UTF-8); the password none when absent or empty. Throws Connection
// "Connection string without host", or "Neon returned an unreadable
// connection string" for anything else that does not read.
ServiceConnectionDetails parse_neon_connection_uri(std::string_view uri);

}  // namespace quorvel::service_oauth
