#pragma once
// One whole chat turn without streaming: the same system prompt, tools and
// response configuration as the streamed turn, one model request, and the
// reply with the sent prompt attached. Used by `ai_chat` and by the OpenAI
// model test; no request id, no cancellation, no progress messages.

#include "ai/chat/chat_reply.hpp"
#include "ai/chat/chat_request.hpp"
#include "ai/provider/credential.hpp"
#include "ai/provider/model_call_context.hpp"

namespace quorvel::ai {

// Runs the turn of `request` with `credential`. The tool choice is the
// request's, else "auto" with tools and "none" without. For OpenAI the first
// turn-context marker of the system prompt becomes one line feed before it
// is sent, and a report schema travels as a strict response format; for
// Gemini the report schema and thinking level travel in the generation
// options. The reply is unmasked and carries the sent prompt rendered from
// the system prompt as built. Throws the provider call's errors unchanged.
AiChatReply run_ai_chat_once(const ModelCallContext& context, const AiCredential& credential,
                             const AiChatRequest& request);

}  // namespace quorvel::ai
