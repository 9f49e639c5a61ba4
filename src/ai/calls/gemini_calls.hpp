#pragma once
// The Gemini entry points of the commands that ask one question and take one
// answer: a structured call (one attempt, no tools), a chat call with the
// caller's tools, and the generation that tries a context-cached copy of the
// request first. The streamed chat turn does not come through here.

#include <string_view>
#include <vector>

#include "ai/chat/chat_reply.hpp"
#include "ai/gemini/gemini_request.hpp"
#include "ai/masking/unmask.hpp"
#include "ai/provider/credential.hpp"
#include "ai/provider/model_call_context.hpp"

namespace quorvel::ai {

// One generation without tools (tool choice "none") and with a single
// attempt, so an empty answer is not asked for again. The model name is
// trimmed and loses a leading "models/". `dialect` is how the reply's SQL
// quotes text, for unmasking. Throws the errors of building, sending and
// reading unchanged; the reply is then not unmasked.
AiChatReply gemini_structured_call(const ModelCallContext& context, const AiCredential& credential,
                                   std::string_view model, std::string_view system_prompt,
                                   const std::vector<AiMessage>& messages, const GeminiGenerationOptions& options,
                                   SqlTextDialect dialect = SqlTextDialect::kStandard);

// One generation with the caller's tools and tool choice, through
// gemini_generate_with_cache. Errors as above.
AiChatReply gemini_chat_call(const ModelCallContext& context, const AiCredential& credential, std::string_view model,
                             std::string_view system_prompt, const std::vector<AiMessage>& messages,
                             const std::vector<AiToolDefinition>& tools, std::string_view tool_choice,
                             const GeminiGenerationOptions& options,
                             SqlTextDialect dialect = SqlTextDialect::kStandard);

// Generates from a context-cached copy of `request` when the cache gives one
// (only a provider key qualifies), up to three attempts; when that fails the
// cache entry is forgotten, the failure dropped, and the plain request is
// generated, up to three attempts. `model` is already without "models/". The
// reply still carries the placeholders. Throws only the plain request's
// errors.
AiChatReply gemini_generate_with_cache(const ModelCallContext& context, const AiCredential& credential,
                                       std::string_view model, const GeminiRequest& request);

}  // namespace quorvel::ai
