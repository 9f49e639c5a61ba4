#include "service_oauth/pkce.hpp"

#include <gtest/gtest.h>

namespace quorvel::service_oauth {
namespace {

TEST(Pkce, ChallengeIsTheUnpaddedUrlSafeSha256OfTheVerifier) {
  // The example pair of RFC 7636, appendix B.
  EXPECT_EQ(code_challenge_s256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, RandomTokensHaveTheLengthOfTheirBytesInTheUrlSafeAlphabet) {
  for (const auto& [bytes, length] : {std::pair<std::size_t, std::size_t>{48, 64}, {24, 32}, {1, 2}}) {
    SCOPED_TRACE(bytes);
    const std::string token = random_base64_token(bytes);
    EXPECT_EQ(token.size(), length);
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << token;
  }
  EXPECT_NE(random_base64_token(24), random_base64_token(24));
  // Bytes 0xFB 0xFF give "+/" in standard base64.
  EXPECT_EQ(base64url_unpadded("\xFB\xFF"), "-_8");
}

}  // namespace
}  // namespace quorvel::service_oauth
