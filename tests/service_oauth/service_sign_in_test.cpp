#include "service_oauth/service_sign_in.hpp"

#include <gtest/gtest.h>

namespace quorvel::service_oauth {
namespace {

TEST(SameOrigin, ComparesSchemeHostAndPortWithTheSchemesDefaultPort) {
  struct Case {
    std::string_view base;
    std::string_view redirect;
    bool same;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"https://cloud.test:443/api/v1", "https://cloud.test/oauth/neon/callback", true},
           {"https://cloud.test/api/v1", "HTTPS://Cloud.Test:443", true},
           {"http://cloud.test", "http://cloud.test:80/x?y#z", true},
           {"https://cloud.test", "http://cloud.test", false},
           {"https://cloud.test", "https://cloud.test:8443", false},
           {"https://cloud.test", "https://other.test", false},
           {"https://cloud.test", "https://cloud.test:99999", false},
           {"quorvel://cloud.test/a", "quorvel://cloud.test/a", false},
           {"https://cloud.test", "/oauth/neon/callback", false},
           {"not an address", "https://cloud.test", false}}) {
    SCOPED_TRACE(std::string(c.base) + " " + std::string(c.redirect));
    EXPECT_EQ(same_origin(c.base, c.redirect), c.same);
  }
}

}  // namespace
}  // namespace quorvel::service_oauth
