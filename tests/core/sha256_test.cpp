/*
 * Compares sha256_hex with known digests in lower-case hex, for empty, plain and zero-containing
 * text.
 */
#include "core/sha256.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string_view>

namespace quorvel::core {
namespace {

TEST(Sha256Hex, MatchesThePublishedDigests) {
  struct Case {
    std::string_view text;
    std::string_view digest;
  };
  // The last row gives its length of 3 explicitly, because a view made from the bare literal would
  // end at the zero byte.
  for (const Case& c : std::initializer_list<Case>{
           {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
           {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
           {std::string_view("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(sha256_hex(c.text), c.digest);
  }
}

}  // namespace
}  // namespace quorvel::core
