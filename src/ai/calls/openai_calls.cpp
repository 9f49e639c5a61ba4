/*
 * Builds OpenAI chat requests, sends each once through openai_chat_once and unmasks the reply. The
 * two entry points differ only in the request they build: one forbids tools and demands JSON, the
 * other passes tools on and leaves the answer free. Both end in the same helper, so sending and
 * unmasking stay alike.
 */
#include "ai/calls/openai_calls.hpp"

#include "ai/openai/openai_call.hpp"
#include "ai/openai/openai_request.hpp"
#include "core/json.hpp"

namespace quorvel::ai {
namespace {

// The name the structured calls give every schema they send.
constexpr std::string_view kStructuredSchemaName = "table_enrichment";

// Unmasking comes last, so an exception from the send leaves before it. context.pii is
// dereferenced unchecked and must point to a session.
AiChatReply send_and_unmask(const ModelCallContext& context, const AiCredential& credential, std::string_view model,
                            const OpenAiChatRequest& request, SqlTextDialect dialect) {
  AiChatReply reply = openai_chat_once(context, credential, model, request);
  return unmask_chat_reply(*context.pii, std::move(reply), dialect);
}

}  // namespace

AiChatReply openai_structured_call(const ModelCallContext& context, const std::optional<core::RawJson>& response_schema,
                                   std::optional<std::uint32_t> max_tokens, const AiCredential& credential,
                                   std::string_view model, std::string_view system_prompt,
                                   const std::vector<AiMessage>& messages, SqlTextDialect dialect) {
  // Some format is set in either case. OpenAI's json_object mode expects the messages to mention
  // JSON, so without a schema the caller's prompt has to ask for it.
  const core::RawJson format = response_schema ? openai_json_schema_format(kStructuredSchemaName, *response_schema)
                                               : core::RawJson{R"({"type":"json_object"})"};
  const OpenAiChatRequest request =
      build_openai_chat_request(model, system_prompt, messages, {}, "none", false, max_tokens, format);
  return send_and_unmask(context, credential, model, request, dialect);
}

// The system prompt goes into the body as given; openai_system_text is not applied here as it is
// in run_ai_chat_once.
AiChatReply openai_chat_call(const ModelCallContext& context, const AiCredential& credential, std::string_view model,
                             std::string_view system_prompt, const std::vector<AiMessage>& messages,
                             const std::vector<AiToolDefinition>& tools, std::string_view tool_choice,
                             SqlTextDialect dialect) {
  const OpenAiChatRequest request =
      build_openai_chat_request(model, system_prompt, messages, tools, tool_choice, false, std::nullopt, std::nullopt);
  return send_and_unmask(context, credential, model, request, dialect);
}

}  // namespace quorvel::ai
