/*
 * Decides from a parsed head alone whether the body may be read. check_request_head asks for
 * framing, then identity, then path and method; the first refusal is the answer and none means go
 * on. The order carries weight: framing_refusal turns away repeated Host and Authorization fields,
 * so identity_refusal may look at the first value only, and a caller without the token is not told
 * which paths exist. Fields are looked up through values_of, whose views point into the head, so
 * the head must outlive them.
 */
#include "mcp/request_head.hpp"

#include <algorithm>

#include "core/ascii_text.hpp"

namespace quorvel::mcp {
namespace {

// `text` without HTTP's optional white space (spaces and tabs, nothing
// else: a reader more lenient than the one in front of it is how requests
// are smuggled) at both ends.
std::string_view trim_optional_white_space(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  // Text of blanks only ends here, so the search for the last character below is sure to find one.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The values of the fields named `name` (ASCII case ignored), trimmed.
std::vector<std::string_view> values_of(const McpRequestHead& head, std::string_view name) {
  // Repeated fields stay separate entries, which lets framing_refusal count them.
  std::vector<std::string_view> values;
  for (const auto& [field, value] : head.fields) {
    if (core::equals_ignoring_ascii_case(field, name)) values.push_back(trim_optional_white_space(value));
  }
  return values;
}

// Every byte compared, so the time taken tells nothing of where they differ.
bool token_matches(std::string_view presented, std::string_view token) {
  if (presented.size() != token.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < token.size(); ++i) {
    // A bit once set is never cleared by later bytes, so one difference anywhere leaves the sum
    // non-zero.
    difference |= static_cast<unsigned char>(presented[i] ^ token[i]);
  }
  return difference == 0;
}

// The codings of a Transfer-Encoding value, trimmed, in order.
std::vector<std::string_view> codings_of(std::string_view value) {
  std::vector<std::string_view> codings;
  // The test is <= so that a trailing comma yields an empty last coding: "chunked," gives
  // "chunked" and "", and is refused as not ending in chunked. An empty value gives one empty
  // entry, so back() on the result is valid.
  for (std::size_t start = 0; start <= value.size();) {
    std::size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) comma = value.size();
    codings.push_back(trim_optional_white_space(value.substr(start, comma - start)));
    start = comma + 1;
  }
  return codings;
}

// RFC 9112 section 6: one way to frame the body, stated once.
std::optional<McpHttpResponse> framing_refusal(const McpRequestHead& head) {
  const auto lengths = values_of(head, "content-length");
  const auto encodings = values_of(head, "transfer-encoding");
  // A repetition is refused even when the values agree, since two readers might each pick a
  // different one.
  if (lengths.size() > 1 || encodings.size() > 1 || values_of(head, "host").size() > 1 ||
      values_of(head, "authorization").size() > 1) {
    return status_response(400, "Bad Request");
  }
  // The parser takes "5, 5" for 5; a list is a repetition too.
  if (!lengths.empty() && (lengths.front().empty() ||
                           lengths.front().find_first_not_of("0123456789") != std::string_view::npos)) {
    return status_response(400, "Bad Request");
  }
  if (!encodings.empty()) {
    const std::vector<std::string_view> codings = codings_of(encodings.front());
    // "chunked, gzip" is refused here with 400, as its end could not be told; "gzip, chunked"
    // passes and gets 501 below.
    if (head.version < 11 || !core::equals_ignoring_ascii_case(codings.back(), "chunked")) {
      return status_response(400, "Bad Request");
    }
    if (codings.size() > 1) return status_response(501, "Not Implemented");
  }
  const auto expectations = values_of(head, "expect");
  if (std::any_of(expectations.begin(), expectations.end(),
                  [](std::string_view value) { return !core::equals_ignoring_ascii_case(value, "100-continue"); })) {
    return status_response(417, "Expectation Failed");
  }
  return std::nullopt;
}

std::optional<McpHttpResponse> identity_refusal(const McpRequestHead& head, std::string_view token,
                                                std::uint16_t port) {
  const auto hosts = values_of(head, "host");
  // A missing Host is read as empty text, matches neither form below and gets 403.
  const std::string_view host = hosts.empty() ? std::string_view() : hosts.front();
  const std::string port_text = std::to_string(port);
  // The port is part of the match: for port 8080 "localhost:8080" passes, while "localhost" alone
  // does not.
  if (!core::equals_ignoring_ascii_case(host, "127.0.0.1:" + port_text) &&
      !core::equals_ignoring_ascii_case(host, "localhost:" + port_text)) {
    return status_response(403, "Forbidden");
  }
  // Browsers add Origin to requests that pages make across sites, so its mere presence is refused,
  // whatever it holds.
  if (!values_of(head, "origin").empty()) return status_response(403, "Forbidden");
  const auto authorizations = values_of(head, "authorization");
  const std::string_view authorization = authorizations.empty() ? std::string_view() : authorizations.front();
  // "Bearer " is seven characters long; any other scheme leaves the presented token empty.
  const std::string_view presented =
      authorization.size() > 6 && authorization.starts_with("Bearer ") ? authorization.substr(7) : std::string_view();
  if (!token_matches(presented, token)) {
    McpHttpResponse refused = status_response(401, "Unauthorized");
    // HTTP requires a 401 to name the scheme it wants, as it requires Allow on the 405 below.
    refused.extra_headers.emplace_back("WWW-Authenticate", "Bearer");
    return refused;
  }
  return std::nullopt;
}

}  // namespace

std::optional<McpHttpResponse> check_request_head(const McpRequestHead& head, std::string_view token,
                                                  std::uint16_t port) {
  if (auto refused = framing_refusal(head)) return refused;
  if (auto refused = identity_refusal(head, token, port)) return refused;
  // The whole target is compared, so "/mcp/" and "/mcp?x=1" are not found either.
  if (head.target != "/mcp") return status_response(404, "Not Found");
  if (head.method != "POST") {
    McpHttpResponse refused = status_response(405, "Method Not Allowed");
    refused.extra_headers.emplace_back("Allow", "POST");
    return refused;
  }
  return std::nullopt;
}

// Presence is enough only after check_request_head has passed the head, because by then any
// expectation left is 100-continue.
bool expects_continue(const McpRequestHead& head) { return !values_of(head, "expect").empty(); }

}  // namespace quorvel::mcp
