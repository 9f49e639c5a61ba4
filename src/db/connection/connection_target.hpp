#pragma once
// What an engine needs of a connection's settings to open it: where, as
// whom, how securely, for how long and through which SSH server. Secrets
// travel beside it, never inside. The store's saved connection gives one
// (`store::connection_target`); so does an unsaved connection test.

#include <cstdint>
#include <optional>
#include <string>

#include "db/connection/ssh_config.hpp"
#include "db/model/engine.hpp"

namespace quorvel::db {

struct ConnectionTarget {
  std::string id{};
  DbType db_type = DbType::kPostgresql;
  std::string host{};
  std::uint16_t port = 0;
  std::string username{};
  std::string database{};
  SslMode ssl_mode = SslMode::kDisable;
  std::uint32_t timeout_secs = 30;
  // PostgreSQL's search path; "*" or blank leaves the server's default.
  std::optional<std::string> schema{};
  bool read_only = false;
  std::optional<SshConfig> ssh{};
  bool operator==(const ConnectionTarget&) const = default;
};

}  // namespace quorvel::db
