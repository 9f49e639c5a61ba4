/*
 * Builds Gemini requests, generates the answers and restores personal data in the replies. Both
 * entry points strip the model name first and use the stripped name for building and for
 * generating. The structured call goes straight to one generation, while the chat call takes the
 * route that tries a cached copy first. That route returns placeholders, so whoever calls it
 * directly must unmask the reply.
 */
#include "ai/calls/gemini_calls.hpp"

#include <optional>

#include "ai/gemini/gemini_context_cache.hpp"
#include "ai/gemini/gemini_generate.hpp"

namespace quorvel::ai {
namespace {

// Applies to each request separately: a failing cached copy followed by the plain request can use
// 3 + 3 = 6 attempts.
constexpr unsigned kPlainAttempts = 3;

}  // namespace

AiChatReply gemini_structured_call(const ModelCallContext& context, const AiCredential& credential,
                                   std::string_view model, std::string_view system_prompt,
                                   const std::vector<AiMessage>& messages, const GeminiGenerationOptions& options,
                                   SqlTextDialect dialect) {
  const std::string name = strip_models_prefix(model);
  const GeminiRequest request = build_gemini_request(name, system_prompt, messages, {}, "none", options);
  AiChatReply reply = gemini_generate(context, name, credential, request, 1);
  return unmask_chat_reply(*context.pii, std::move(reply), dialect);
}

AiChatReply gemini_chat_call(const ModelCallContext& context, const AiCredential& credential, std::string_view model,
                             std::string_view system_prompt, const std::vector<AiMessage>& messages,
                             const std::vector<AiToolDefinition>& tools, std::string_view tool_choice,
                             const GeminiGenerationOptions& options, SqlTextDialect dialect) {
  // The cache is created and forgotten under this name, so it has to be stripped before the cached
  // route is entered.
  const std::string name = strip_models_prefix(model);
  const GeminiRequest request = build_gemini_request(name, system_prompt, messages, tools, tool_choice, options);
  AiChatReply reply = gemini_generate_with_cache(context, credential, name, request);
  return unmask_chat_reply(*context.pii, std::move(reply), dialect);
}

AiChatReply gemini_generate_with_cache(const ModelCallContext& context, const AiCredential& credential,
                                       std::string_view model, const GeminiRequest& request) {
  // With no cached copy, control falls straight through to the plain request.
  if (const std::optional<GeminiRequest> cached = gemini_create_cache(context, credential, model, request)) {
    try {
      return gemini_generate(context, model, credential, *cached, kPlainAttempts);
    } catch (const std::exception&) {
      // A cache that no longer works must not be handed out again; the
      // plain request below decides the outcome.
      if (const std::optional<std::string_view> system_text = gemini_system_text(request)) {
        // The entry is looked up by the system text of the original request, not by anything in
        // the cached copy.
        gemini_cache_forget(context, model, *system_text);
      }
    }
  }
  // Stands outside the try block, so its errors reach the caller.
  return gemini_generate(context, model, credential, request, kPlainAttempts);
}

}  // namespace quorvel::ai
