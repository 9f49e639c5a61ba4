#pragma once
// How failed cloud exchanges become cloud error codes. A cloud failure is a
// core::AppError Store whose text is the code, alone or followed by a colon
// and a detail ("CLOUD_SERVER:down"); the front end reads the code before
// the first colon.

#include <string_view>

#include "core/app_error.hpp"
#include "net/http_client.hpp"

namespace quorvel::cloud {

// "CLOUD_NETWORK" for a time-out or failed connection, else "CLOUD_HTTP:{}".
core::AppError map_transport_error(const net::TransportError& error);

// The error for an answer outside 200..299: "{code}:{detail}", the detail
// being the body's "detail" text, or the "msg" of its first entry (either as
// core::text_excerpt quotes it), or the first 160 characters of the body.
// The code is also the error's server code.
core::AppError map_cloud_error_response(int status, std::string_view body);

// True when `error` is a Store error whose server code is `code` (never by
// its text, which may hold any detail the server sent): "CLOUD_RATE_LIMIT"
// for a 429 or the "rate_limited" code word, "CLOUD_VALIDATION" for a 422.
bool has_cloud_code(const core::AppError& error, std::string_view code);

// has_cloud_code(error, "CLOUD_UNAUTHORIZED"): the session was refused.
bool is_cloud_unauthorized(const core::AppError& error);

// The error of a cloud exchange given up on its caller's cancel: Store
// "CLOUD_CANCELLED".
core::AppError cloud_cancelled_error();

}  // namespace quorvel::cloud
