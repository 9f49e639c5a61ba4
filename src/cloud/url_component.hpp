#pragma once
// Percent-encoding of a text taken from data and placed into an address as
// one path segment or query value.

#include <string>
#include <string_view>

namespace quorvel::cloud {

// Letters, digits and "-._~" stay, every other byte "%XX" (upper-case hex):
// "a/b c" becomes "a%2Fb%20c".
std::string encode_url_component(std::string_view text);

}  // namespace quorvel::cloud
