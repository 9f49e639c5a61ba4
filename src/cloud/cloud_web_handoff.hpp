#pragma once
// The web hand-off: a short-lived address of the vendor's web site that
// opens the asked page already signed in with the current session.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/record.hpp"

namespace quorvel::store {
class LocalStore;
}
namespace quorvel::vault {
class Vault;
}

namespace quorvel::cloud {

// The page opened when the front end names none.
inline constexpr std::string_view kDefaultWebHandoffPath = "/account";

struct CloudWebHandoffInput {
  std::optional<std::string> path{};
};

constexpr auto record_description(const CloudWebHandoffInput*) {
  return core::describe_record<CloudWebHandoffInput>("CloudWebHandoffInput",
                                                     core::field("path", &CloudWebHandoffInput::path));
}

struct WebHandoffResponse {
  std::string url{};
  std::string code{};
  std::int64_t expires_in = 0;
};

constexpr auto record_description(const WebHandoffResponse*) {
  using R = WebHandoffResponse;
  return core::describe_record<R>("WebHandoffResponse", core::required("url", &R::url),
                                  core::required("code", &R::code), core::required("expiresIn", &R::expires_in));
}

// Without a session: Store "CLOUD_NO_SESSION" before any traffic. Else the
// base address of `store`'s profile, the proved (or refreshed) access token,
// and POST {base}/me/web-handoff with {"path"}. Throws the cloud error of
// each step, or "cloud json: {}; body={}" for an answer that does not read.
WebHandoffResponse request_web_handoff(vault::Vault& vault, store::LocalStore& store,
                                       const CloudWebHandoffInput& input);

}  // namespace quorvel::cloud
