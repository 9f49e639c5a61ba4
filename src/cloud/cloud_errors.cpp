/*
 * Turns failed exchanges into Store errors whose text starts with a code. For a refused answer,
 * map_cloud_error_response parses the body once and gives the result to code_for, which chooses
 * the code, and to detail_of, which chooses the text after it. The code is also attached as the
 * server code, which has_cloud_code compares; the transport and cancel errors built here attach
 * none.
 */
#include "cloud/cloud_errors.hpp"

#include <string>

#include "core/json.hpp"
#include "core/text_excerpt.hpp"
#include "core/unicode_text.hpp"

namespace quorvel::cloud {
namespace {

std::string detail_of(const core::Json* body, std::string_view text) {
  if (body && body->is_object()) {
    if (const core::Json* detail = core::find_member(*body, "detail")) {
      if (detail->is_string()) return core::text_excerpt(detail->get_ref<const std::string&>());
      // A list of problems is told by its first entry alone: {"detail":[{"msg":"too
      // short"},{"msg":"bad"}]} gives "too short".
      if (detail->is_array() && !detail->empty() && (*detail)[0].is_object()) {
        const core::Json* msg = core::find_member((*detail)[0], "msg");
        if (msg && msg->is_string()) return core::text_excerpt(msg->get_ref<const std::string&>());
      }
    }
  }
  // Reached when the body is not JSON or its "detail" has another shape; an empty body leaves the
  // detail empty.
  return std::string(core::first_characters(text, 160));
}

// The views returned point at string literals, so they stay valid after the parsed body is gone.
std::string_view code_for(int status, const core::Json* body) {
  bool rate_limited = status == 429;
  if (body && body->is_object()) {
    const core::Json* code = core::find_member(*body, "code");
    rate_limited = rate_limited || (code && code->is_string() && code->get<std::string>() == "rate_limited");
  }
  // Tested before the status so that the body's code word wins: a 403 with {"code":"rate_limited"}
  // becomes CLOUD_RATE_LIMIT, not CLOUD_FORBIDDEN.
  if (rate_limited) return "CLOUD_RATE_LIMIT";
  switch (status) {
    case 401: return "CLOUD_UNAUTHORIZED";
    case 403: return "CLOUD_FORBIDDEN";
    case 404: return "CLOUD_NOT_FOUND";
    case 409: return "CLOUD_CONFLICT";
    case 422: return "CLOUD_VALIDATION";
    default: return status >= 500 && status <= 599 ? "CLOUD_SERVER" : "CLOUD_ERROR";
  }
}

}  // namespace

core::AppError map_transport_error(const net::TransportError& error) {
  if (error.kind() == net::TransportFailureKind::kTimeout || error.kind() == net::TransportFailureKind::kConnect) {
    return core::AppError::store("CLOUD_NETWORK");
  }
  return core::AppError::store("CLOUD_HTTP:" + std::string(error.what()));
}

core::AppError map_cloud_error_response(int status, std::string_view body) {
  std::optional<core::Json> parsed;
  try {
    // A body that is not JSON, such as an HTML error page, must not hide the refusal: `parsed`
    // stays empty and both helpers get a null pointer.
    parsed = core::parse_json(body);
  } catch (const core::JsonReadError&) {
  }
  const core::Json* json = parsed ? &*parsed : nullptr;
  const std::string_view code = code_for(status, json);
  return core::AppError::store(std::string(code) + ":" + detail_of(json, body))
      .with_server_code({.state = std::string(code)});
}

bool has_cloud_code(const core::AppError& error, std::string_view code) {
  return error.kind() == core::AppErrorKind::kStore && error.server_code().state == code;
}

bool is_cloud_unauthorized(const core::AppError& error) { return has_cloud_code(error, "CLOUD_UNAUTHORIZED"); }

core::AppError cloud_cancelled_error() { return core::AppError::store("CLOUD_CANCELLED"); }

}  // namespace quorvel::cloud
