#include "service_oauth/form_encoding.hpp"

#include <gtest/gtest.h>

namespace quorvel::service_oauth {
namespace {

TEST(FormEncoding, FormValuesKeepOnlyLettersDigitsAndStarDashDotUnderscore) {
  struct Case {
    std::string_view text;
    std::string_view encoded;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"openid offline urn:neoncloud:projects:read", "openid+offline+urn%3Aneoncloud%3Aprojects%3Aread"},
           {"https://c.test:8443/a?b=1&c", "https%3A%2F%2Fc.test%3A8443%2Fa%3Fb%3D1%26c"},
           {"a*b-c.d_e~f+g%", "a*b-c.d_e%7Ef%2Bg%25"},
           {"\xC3\xA9", "%C3%A9"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(form_encode(c.text), c.encoded);
  }
}

}  // namespace
}  // namespace quorvel::service_oauth
