#pragma once
// One authenticated exchange with the cloud's synchronisation endpoints: the
// base address, the verified access token and the run's cancel token, and
// sending a request through the cloud client's retry loop.

#include <optional>
#include <string>
#include <string_view>

#include "core/cancel.hpp"

namespace quorvel::sync {

struct CloudAccess {
  std::string base{};          // the API base address
  std::string access_token{};  // already proved by ensure_cloud_access_token
  core::CancelToken cancel{};  // closes the transfer of a cancelled run
};

// Sends `method` to the base (trailing "/" removed) followed by `path`, with
// the bearer token and `json_body` when given, on a new cloud client with its
// three attempts. Returns the body text of a 2xx answer. Throws the cloud
// error of a failed transfer or of another status (Store "CLOUD_...").
std::string fetch_cloud_text(const CloudAccess& access, std::string_view method, std::string_view path,
                             std::optional<std::string> json_body = std::nullopt);

}  // namespace quorvel::sync
