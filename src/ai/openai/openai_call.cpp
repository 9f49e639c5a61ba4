/*
 * Sends one OpenAI chat request and turns the outcome into a reply or an AppError. A direct call
 * serializes and masks the body, posts it, checks the status and only then parses the answer; a
 * proxied call masks the same body and hands it to the proxy. Both paths meet again in
 * openai_reply_from_response. Texts taken from exceptions or error bodies go through
 * core::redact_secrets before they enter an AppError.
 */
#include "ai/openai/openai_call.hpp"

#include <fmt/format.h>

#include <utility>

#include "ai/openai/openai_response.hpp"
#include "ai/provider/cloud_proxy.hpp"
#include "ai/provider/direct_send.hpp"
#include "core/app_error.hpp"
#include "core/json.hpp"
#include "core/redact.hpp"
#include "core/text_excerpt.hpp"
#include "net/response_text.hpp"
#include "pii/mask.hpp"

namespace quorvel::ai {
namespace {

// Scanned from top to bottom by http_status_text, so a code left out here, 418 for instance, is
// reported as unknown.
constexpr std::pair<int, std::string_view> kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {204, "No Content"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {304, "Not Modified"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {413, "Payload Too Large"},
    {415, "Unsupported Media Type"},
    {422, "Unprocessable Entity"},
    {429, "Too Many Requests"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
};

// The request's JSON text, masked. A text that cannot be written (bytes that
// are not UTF-8) is a Query error.
std::string masked_body(pii::GuardedPiiSession& pii, const OpenAiChatRequest& request) {
  std::string body;
  try {
    body = serialize_openai_request(request);
  } catch (const std::exception& error) {
    throw core::AppError::query(core::redact_secrets(error.what()));
  }
  // Outside the try, so an error thrown by the masking keeps its own type instead of becoming a
  // Query error.
  return pii::mask_json_payload(pii, body);
}

}  // namespace

std::string http_status_text(int status) {
  for (const auto& [code, reason] : kReasons) {
    if (code == status) return fmt::format("{} {}", status, reason);
  }
  return fmt::format("{} <unknown status code>", status);
}

net::HttpResponse openai_http_send(pii::GuardedPiiSession& pii, std::string_view base, std::string_view api_key,
                                   const net::HttpClient& client, const OpenAiChatRequest& request, bool streaming,
                                   const core::CancelToken& cancel) {
  // Trailing slashes are dropped, however many there are, so that the path appended below starts
  // with exactly one.
  std::string endpoint(base);
  while (endpoint.ends_with('/')) endpoint.pop_back();
  net::HttpRequest http{.method = "POST",
                        .url = endpoint + "/v1/chat/completions",
                        .headers = {{"Authorization", "Bearer " + std::string(api_key)},
                                    {"Content-Type", "application/json"}},
                        .body = masked_body(pii, request)};
  if (streaming) http.headers.emplace_back("Accept", "text/event-stream");
  return send_to_provider(client, http, kOpenAiNetworkTexts, cancel);
}

core::AppError openai_api_error(net::HttpResponse& response) {
  std::string body;
  try {
    // If read_all throws, the assignment does not happen and body stays empty; the error built
    // below still carries the status.
    body = net::decode_response_text(response.read_all(), response.header("content-type"));
  } catch (const net::TransportError&) {
    // An unreadable error body is shown as an empty one.
  }
  // Redaction comes before the excerpt, because a secret cut in two by the excerpt might no longer
  // be recognised.
  return core::AppError::query(fmt::format("OpenAI API error ({}): {}", http_status_text(response.status()),
                                           core::text_excerpt(core::redact_secrets(body))));
}

AiChatReply openai_chat_once(const ModelCallContext& context, const AiCredential& credential, std::string_view model,
                             const OpenAiChatRequest& request) {
  OpenAiChatResponse answer;
  if (const auto* key = std::get_if<ApiKeyCredential>(&credential)) {
    net::HttpResponse response =
        openai_http_send(*context.pii, context.openai_base, key->key, build_direct_http_client(), request, false);
    const int status = response.status();
    // Checked before parsing: an error body need not have the shape of an answer, and parsing it
    // first would hide the status behind a decoding error.
    if (status < 200 || status > 299) throw openai_api_error(response);
    try {
      answer = read_openai_chat_response(response.read_all());
    } catch (const net::TransportError& error) {
      // A connection lost while the body is read is a Query error here, whereas read_stream in the
      // streamed turn reports it as Connection.
      throw core::AppError::query(core::redact_secrets(error.what()));
    } catch (const core::JsonReadError& error) {
      throw core::AppError::query(core::redact_secrets(std::string("error decoding response body: ") + error.what()));
    }
  } else {
    const std::string masked = masked_body(*context.pii, request);
    const AiProxyResponse proxied = proxy_call(*context.vault, "openai", model, credential, masked);
    try {
      // The proxy's body text is read by the same reader as a direct answer, so it must have the
      // same JSON shape.
      answer = read_openai_chat_response(proxied.body.text);
    } catch (const core::JsonReadError& error) {
      throw core::AppError::query(core::redact_secrets(error.what()));
    }
  }
  return openai_reply_from_response(answer);
}

}  // namespace quorvel::ai
