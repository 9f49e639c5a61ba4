#pragma once
// The sign-in exchanges with the cloud: a password sign-in, a registration
// and a poll of a sign-in completed in the browser. None carries a bearer
// token; what they answer carries a new session's tokens, so an unreadable
// answer is reported without its body. Switching to the account's profile
// is the account area's.

#include <optional>
#include <string>
#include <string_view>

#include "cloud/access_token.hpp"
#include "core/record.hpp"

namespace quorvel::cloud {

// The cloud's answer to POST /auth/desktop/poll.
struct DesktopPollResponse {
  std::string status{};
  std::optional<TokenResponse> tokens{};  // absent or null: none
};

constexpr auto record_description(const DesktopPollResponse*) {
  using R = DesktopPollResponse;
  return core::describe_record<R>("DesktopPollResponse", core::required("status", &R::status),
                                  core::field("tokens", &R::tokens));
}

// POST {base}/auth/login with {"email", "password"}.
TokenResponse request_password_sign_in(std::string_view base, std::string_view email, std::string_view password);

// POST {base}/auth/register with {"email", "password", "displayName"}.
TokenResponse request_registration(std::string_view base, std::string_view email, std::string_view password,
                                   std::string_view display_name);

// POST {base}/auth/desktop/poll with {"state"}.
DesktopPollResponse request_desktop_poll(std::string_view base, std::string_view state);

// The display name a registration sends when none is given: the address up
// to its first "@", or the whole address when it has none.
std::string default_display_name(std::string_view email);

}  // namespace quorvel::cloud
