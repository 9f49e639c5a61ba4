/*
 * Finds out from environment variables whether a database server is available to a test and builds
 * the connection target for it. A test names its server through one of the macros at the end,
 * which look up five variables under a common prefix. If one is missing, the test is skipped, or
 * failed when servers are declared required, so a misconfigured run cannot pass by skipping.
 */
#pragma once
// The PostgreSQL and MariaDB servers that scripts/servers/*.sh start for the
// integration tests, read from their exported variables, as connection
// records ready for the engines.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "db/connection/connection_target.hpp"

namespace quorvel::testing {

struct TestDbServer {
  db::ConnectionTarget record{};
  std::string password{};
};

// An empty variable counts as unset, so a server with an empty password is treated as missing.
inline std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// `prefix` is "QUORVEL_TEST_PG" or "QUORVEL_TEST_MY".
inline std::optional<TestDbServer> test_db_server(const std::string& prefix, db::DbType type) {
  const auto host = env_text((prefix + "_HOST").c_str());
  const auto port = env_text((prefix + "_PORT").c_str());
  const auto user = env_text((prefix + "_USER").c_str());
  const auto password = env_text((prefix + "_PASSWORD").c_str());
  const auto database = env_text((prefix + "_DATABASE").c_str());
  // A partial set is treated like none at all.
  if (!host || !port || !user || !password || !database) return std::nullopt;
  TestDbServer server;
  // std::stoul throws when the port text does not begin with a number, so that mistake surfaces as
  // an exception, not as a skip.
  server.record = db::ConnectionTarget{.id = "test",
                                          .db_type = type,
                                          .host = *host,
                                          .port = static_cast<std::uint16_t>(std::stoul(*port)),
                                          .username = *user,
                                          .database = *database,
                                          .timeout_secs = 10};
  server.password = *password;
  return server;
}

// Only the exact text "1" counts; "true" still lets tests skip.
inline bool db_servers_required() {
  const char* value = std::getenv("QUORVEL_REQUIRE_SERVERS");
  return value != nullptr && std::string_view(value) == "1";
}

// Fails the test when the servers are required, otherwise skips it.
#define QUORVEL_REQUIRE_DB_SERVER(server, prefix, type)                                          \
  const std::optional<::quorvel::testing::TestDbServer> server##_found =                          \
      ::quorvel::testing::test_db_server(prefix, type);                                           \
  if (!server##_found) {                                                                          \
    if (::quorvel::testing::db_servers_required()) FAIL() << "the " prefix " variables are missing"; \
    GTEST_SKIP() << "no test server (run scripts/servers/*.sh start)";                           \
  }                                                                                               \
  const ::quorvel::testing::TestDbServer& server = *server##_found

// Use it as a statement of its own in the test body: it declares variables there, and its failure
// and skip branches return from the enclosing function. QUORVEL_REQUIRE_POSTGRES(pg), for example,
// declares pg_found and the reference pg.
#define QUORVEL_REQUIRE_POSTGRES(server) \
  QUORVEL_REQUIRE_DB_SERVER(server, "QUORVEL_TEST_PG", ::quorvel::db::DbType::kPostgresql)
#define QUORVEL_REQUIRE_MARIADB(server) \
  QUORVEL_REQUIRE_DB_SERVER(server, "QUORVEL_TEST_MY", ::quorvel::db::DbType::kMariadb)

}  // namespace quorvel::testing
