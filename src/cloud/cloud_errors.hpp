#pragma once
// How failed cloud exchanges become cloud error codes. A cloud failure is a
// core::AppError Store whose text is the code, alone or followed by a colon
// and a detail ("CLOUD_SERVER:down"); the front end reads the code before
// the first colon.

#include <string_view>

#include "core/app_error.hpp"
#include "net/http_client.hpp"

namespace quorvel::cloud {

// True for a time-out, a failed connection, or a failure while the request
// was sent or its answer awaited; false for a request that could not be built.
bool is_retryable_transport_error(const net::TransportError& error);

// "CLOUD_NETWORK" for a time-out or failed connection, else "CLOUD_HTTP:{}".
core::AppError map_transport_error(const net::TransportError& error);

// The error for an answer outside 200..299: "{code}:{detail}", the detail
// being the body's "detail" text, or the "msg" of its first entry, or the
// first 160 characters of the body. The code is also the error's server code.
core::AppError map_cloud_error_response(int status, std::string_view body);

// True when `error` is a Store error whose server code is "CLOUD_UNAUTHORIZED"
// (never by its text, which may hold any detail the server sent).
bool is_cloud_unauthorized(const core::AppError& error);

// True when `error` is a Store error whose server code is "CLOUD_RATE_LIMIT"
// (a 429, or the "rate_limited" code word of another status).
bool is_cloud_rate_limited(const core::AppError& error);

// The error of a cloud exchange given up on its caller's cancel: Store
// "CLOUD_CANCELLED".
core::AppError cloud_cancelled_error();

}  // namespace quorvel::cloud
