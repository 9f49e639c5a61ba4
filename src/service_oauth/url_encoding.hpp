#pragma once
// Percent-encoding of the texts this area puts into addresses: form values
// of an authorize query, and path or query components taken from data.

#include <string>
#include <string_view>

namespace quorvel::service_oauth {

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a
// blank becomes "+", every other byte "%XX" (upper-case hex).
std::string form_encode(std::string_view text);

// Letters, digits and "-._~" stay, every other byte "%XX" (upper-case hex):
// a project id "a/b c" becomes "a%2Fb%20c".
std::string encode_component(std::string_view text);

}  // namespace quorvel::service_oauth
