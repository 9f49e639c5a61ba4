/*
 * Checks that connection errors naming the tunnel's local address and port are rewritten to name
 * the database's own, while other text and other kinds of error pass through unchanged.
 */
#include "db/ssh_tunnel/tunnel_open.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app_error.hpp"

namespace quorvel::db {
namespace {

TEST(NameTheDatabase, PutsTheDatabaseAddressWhereTheEngineNamedTheTunnel) {
  struct Case {
    std::string engine_text;
    std::string shown;
  };
  const std::string wrong_password = "failed: FATAL:  password authentication failed for user \"ana\"";
  for (const Case& c : std::vector<Case>{
           {"connection to server at \"127.0.0.1\", port 40123 " + wrong_password,
            "Connection error: connection to server at \"db.internal\", port 5432 " + wrong_password},
           // Another port that merely starts with the tunnel's is not the tunnel.
           {"connection to server at \"127.0.0.1\", port 401234 failed", ""},
           {"connection to server at \"127.0.0.1\", port 4012 failed", ""},
           {"timed out while connecting to the PostgreSQL server", ""},
       }) {
    SCOPED_TRACE(c.engine_text);
    const core::AppError shown =
        name_the_database(core::AppError::connection(c.engine_text), 40123, "db.internal", 5432);
    // An empty expectation means the engine's text must survive as it was, with only the usual
    // prefix in front.
    EXPECT_EQ(core::app_error_to_string(shown),
              c.shown.empty() ? "Connection error: " + c.engine_text : c.shown);
  }
}

// This kind prints as a bare code with no message, so there is no address to replace and it must
// not turn into a connection error.
TEST(NameTheDatabase, KeepsErrorsOfOtherKinds) {
  EXPECT_EQ(core::app_error_to_string(
                name_the_database(core::AppError::credential_missing(), 40123, "db.internal", 5432)),
            "CREDENTIAL_MISSING");
}

}  // namespace
}  // namespace quorvel::db
