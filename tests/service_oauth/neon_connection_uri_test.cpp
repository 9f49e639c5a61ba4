#include <gtest/gtest.h>

#include "core/app_error.hpp"
#include "service_oauth/neon_connection_uri.hpp"

namespace quorvel::service_oauth {
namespace {

TEST(NeonConnectionUri, ReadsHostPortUserPasswordAndDatabase) {
  struct Case {
    std::string_view uri;
    ServiceConnectionDetails details;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"postgresql://alex:secret@ep-1.neon.test/neondb",
            {.host = "ep-1.neon.test", .port = 5432, .username = "alex", .password = "secret", .database = "neondb"}},
           {"postgres://alex@ep-1.neon.test:6543/neondb?sslmode=require&options=x",
            {.host = "ep-1.neon.test", .port = 6543, .username = "alex", .password = std::nullopt, .database = "neondb"}},
           // The database name is decoded like the user and the password.
           {"postgresql://own%2Fer:p%40ss%20w@ep-1.neon.test//app%20db",
            {.host = "ep-1.neon.test", .port = 5432, .username = "own/er", .password = "p@ss w", .database = "app db"}},
           {"postgresql://u@h.test/caf%C3%A9%2Fx",
            {.host = "h.test", .port = 5432, .username = "u", .password = std::nullopt, .database = "caf\u00e9/x"}},
           // Escapes that are not UTF-8 stay as written.
           {"postgresql://u%FF:p%FE@h.test:5433/d%FD",
            {.host = "h.test", .port = 5433, .username = "u%FF", .password = "p%FE", .database = "d%FD"}},
           {"postgresql://u:@h.test:/d", {.host = "h.test", .port = 5432, .username = "u", .password = std::nullopt, .database = "d"}}}) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(parse_neon_connection_uri(c.uri), c.details);
  }
}

TEST(NeonConnectionUri, RefusesWhatIsNotAConnectionAddress) {
  struct Case {
    std::string_view uri;
    std::string_view error;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"not a connection string", "Connection error: Neon returned an unreadable connection string"},
           {"postgresql://u@h.test:70000/d", "Connection error: Neon returned an unreadable connection string"},
           {"postgresql:///neondb", "Connection error: Connection string without host"},
           {"postgresql:neondb", "Connection error: Connection string without host"}}) {
    SCOPED_TRACE(c.uri);
    try {
      parse_neon_connection_uri(c.uri);
      ADD_FAILURE() << "read";
    } catch (const core::AppError& error) {
      EXPECT_EQ(error.display(), c.error);
    }
  }
}

}  // namespace
}  // namespace quorvel::service_oauth
