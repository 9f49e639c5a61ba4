// Ids placed into cloud paths: each stays one segment, and the three that a
// normalised address would turn into another resource are refused.

#include <gtest/gtest.h>

#include "cloud/cloud_access.hpp"
#include "cloud/url_component.hpp"
#include "core/app_error.hpp"

namespace quorvel::cloud {
namespace {

// Dots are unreserved and pass unchanged, so the path-like case relies on its slashes becoming
// %2F: the dots can then no longer form a segment of their own. The lone 0xFF byte is encoded as
// it stands, although it is not valid UTF-8.
TEST(UrlComponent, KeepsOnlyUnreservedCharacters) {
  struct Case {
    std::string_view text;
    std::string_view encoded;
  };
  for (const Case& c : std::initializer_list<Case>{{"my proj/1", "my%20proj%2F1"},
                                                   {"a-b.c_d~e", "a-b.c_d~e"},
                                                   {"a+b*c?d#e%f&g=h", "a%2Bb%2Ac%3Fd%23e%25f%26g%3Dh"},
                                                   {"x/../../auth/logout", "x%2F..%2F..%2Fauth%2Flogout"},
                                                   {"\xFF", "%FF"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(encode_url_component(c.text), c.encoded);
    EXPECT_EQ(cloud_path_segment(c.text), c.encoded);
  }
}

TEST(CloudPathSegment, RefusesIdsThatNameAnotherResource) {
  // Encoding would leave these texts as they are, so they need a refusal of their own.
  for (const std::string_view id : {"", ".", ".."}) {
    SCOPED_TRACE(id);
    try {
      cloud_path_segment(id);
      ADD_FAILURE() << "accepted";
    } catch (const core::AppError& error) {
      EXPECT_EQ(error.kind(), core::AppErrorKind::kStore);
      EXPECT_EQ(error.text(), "CLOUD_VALIDATION:invalid id");
    }
  }
  // The refusal matches whole ids: three dots are an ordinary segment.
  EXPECT_EQ(cloud_path_segment("..."), "...");
}

}  // namespace
}  // namespace quorvel::cloud
