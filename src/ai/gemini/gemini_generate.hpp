#pragma once
// One non-streamed Gemini generation: the request is masked and sent through
// the cloud model proxy (or, with a provider key, straight to the Gemini
// API), an empty answer is asked for again with a nudge, and the answer
// becomes an AiChatReply whose texts still carry the placeholders (the
// callers unmask it).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/chat/chat_reply.hpp"
#include "core/app_error.hpp"
#include "ai/gemini/gemini_request.hpp"
#include "ai/gemini/gemini_response.hpp"
#include "ai/provider/credential.hpp"
#include "ai/provider/model_call_context.hpp"
#include "net/http_client.hpp"

namespace quorvel::ai {

inline constexpr std::string_view kFirstEmptyReplyNudge =
    "[App] Your previous model turn returned zero parts (empty candidate). Reply now with either a short "
    "user-facing answer or a function call. Never return an empty candidate.";
inline constexpr std::string_view kLaterEmptyReplyNudge =
    "[App] Reply now with one short sentence OR one functionCall. Never return empty parts.";

// A copy of `request` with `text` added as user text: to the last content
// when it is a "user" one (exact case) or has no role, else in a new user
// content.
GeminiRequest append_user_text(const GeminiRequest& request, std::string_view text);

// The request of attempt `attempt` (from 1): unchanged for 1, with the first
// nudge for 2, with the later nudge and without tools for 3 and more.
GeminiRequest gemini_empty_reply_nudges(const GeminiRequest& request, unsigned attempt);

// "There was a problem with the model. Please try again. [model={}]".
std::string model_problem_message(std::string_view model);

// That text as a Query error.
core::AppError model_problem(std::string_view model);

// Whether an answer without text or calls may be asked for again: not when
// the prompt was blocked or the candidate ended for a reason other than
// STOP, OTHER or an unspecified one.
bool is_retryable_empty_response(const GenerateResponse& response);

// "call_" and the 32 hexadecimal digits of a fresh random UUID.
std::string new_tool_call_id();

// The reply of an answer that only thought: empty content, the thoughts
// joined as the summary, the counts, the reason, complete.
AiChatReply thought_only_reply(const std::vector<std::string>& thoughts,
                               const std::optional<GeminiUsageMetadata>& usage,
                               const std::optional<std::string>& finish_reason);

// Input, output (answer plus thoughts, held at the 32-bit limit) and cached
// token counts of `usage` into `reply`.
void set_gemini_token_counts(AiChatReply& reply, const std::optional<GeminiUsageMetadata>& usage);

// Sends the masked request straight to `url` with the key, three attempts
// on network failures; returns the answer of whatever status. Throws Query
// when the request cannot be written, Connection for the network (see
// send_to_provider). `cancel` also ends a body being read.
net::HttpResponse gemini_http_send(pii::GuardedPiiSession& pii, std::string_view api_key, const std::string& url,
                                   const net::HttpClient& client, const GeminiRequest& request, bool streaming,
                                   const core::CancelToken& cancel = core::CancelToken());

// Up to `max_attempts` (0 counts as 1) generations of `request` for `model`
// (already stripped of "models/"), attempt n waiting n x 350 ms after an
// empty answer (core::run_attempts). `context.cancel` ends that wait and a
// direct call's transfer at once: Query "AI_CANCELLED", and no attempt
// starts after it. Throws the proxy's errors unchanged,
// Connection for the network of a direct call, and Query with the
// model-problem message for an error status, an unreadable answer and an
// empty answer that may not be asked for again.
AiChatReply gemini_generate(const ModelCallContext& context, std::string_view model, const AiCredential& credential,
                            const GeminiRequest& request, unsigned max_attempts);

}  // namespace quorvel::ai
