#pragma once
// One non-streamed OpenAI chat call, through the cloud model proxy or, with
// a provider key, straight to the chat-completions endpoint. The body leaves
// masked; the reply still carries the placeholders (the callers unmask it).

#include <string>
#include <string_view>

#include "ai/chat/chat_reply.hpp"
#include "ai/openai/openai_request.hpp"
#include "ai/provider/credential.hpp"
#include "ai/provider/model_call_context.hpp"
#include "core/app_error.hpp"
#include "net/http_client.hpp"

namespace quorvel::ai {

// "{status} {reason}" as the standard names it ("429 Too Many Requests"),
// "{status} <unknown status code>" for a code without a standard reason.
std::string http_status_text(int status);

// POSTs the masked request to `{base}/v1/chat/completions` with the key as a
// bearer token, attempts as send_to_provider allows, and returns the answer
// of whatever status. With `streaming`, also "Accept: text/event-stream".
// Throws Query when the request cannot be written, Connection for the
// network (see send_to_provider).
net::HttpResponse openai_http_send(pii::GuardedPiiSession& pii, std::string_view base, std::string_view api_key,
                                   const net::HttpClient& client, const OpenAiChatRequest& request, bool streaming,
                                   const core::CancelToken& cancel = core::CancelToken());

// The Query error of a direct call answered with a status outside 200..299:
// "OpenAI API error ({status text}): {body}", the body decoded by its
// character set, redacted and quoted as core::text_excerpt gives it (an
// unreadable body counts as an empty one).
core::AppError openai_api_error(net::HttpResponse& response);

// One call. `model` is the proxy request's model; the direct path sends the
// request's own. Throws the proxy's errors unchanged; Query "OpenAI API
// error ({status}): {redacted body}" for an error status of a direct call;
// Query with the reader's message for an answer that does not read; the
// errors of openai_reply_from_response.
AiChatReply openai_chat_once(const ModelCallContext& context, const AiCredential& credential, std::string_view model,
                             const OpenAiChatRequest& request);

}  // namespace quorvel::ai
