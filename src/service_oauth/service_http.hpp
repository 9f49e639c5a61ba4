#pragma once
// The HTTP side shared by the sign-in and the management API requests: their
// time limits (each request builds the cloud's client, `build_cloud_http_client`,
// with one of them, and is sent once, never retried), the cloud's two
// sign-in endpoints, the error every failure here becomes, and reading an
// answer's body as JSON.

#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "net/http_client.hpp"
#include "service_oauth/service_provider.hpp"

namespace quorvel::service_oauth {

inline constexpr std::chrono::milliseconds kServiceRequestTimeout{30'000};
// The configuration request gives up sooner: the sign-in dialog waits on it.
inline constexpr std::chrono::milliseconds kOAuthConfigTimeout{8'000};

// "{base}/oauth/{service}/{action}" with the base's trailing "/" removed;
// `action` is "config" or "token".
std::string service_oauth_config_url(std::string_view base, ServiceProvider provider, std::string_view action);

// The Connection error every failure of this area is ("Connection error: {}"
// at the front end).
core::AppError service_error(std::string sentence);

// "404 Not Found": the status and its standard reason phrase (the number
// alone for a status without one).
std::string http_status_text(int status);

// The whole body as one JSON value; JSON null when it cannot be read or is
// not JSON. Never throws.
nlohmann::ordered_json read_body_json_or_null(net::HttpResponse& response);

}  // namespace quorvel::service_oauth
