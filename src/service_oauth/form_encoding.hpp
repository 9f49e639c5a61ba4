#pragma once
// Percent-encoding of the form values of an authorize query. Path and query
// components taken from data use cloud/url_component.hpp.

#include <string>
#include <string_view>

namespace quorvel::service_oauth {

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a
// blank becomes "+", every other byte "%XX" (upper-case hex).
std::string form_encode(std::string_view text);

}  // namespace quorvel::service_oauth
