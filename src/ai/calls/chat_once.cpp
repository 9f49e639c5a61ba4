/*
 * Carries one chat turn from the request to an unmasked reply in a single blocking call. The
 * system prompt, tools, tool choice, rendered prompt and SQL dialect are worked out once for both
 * providers, then the turn branches. The Gemini call unmasks its own reply, while the OpenAI
 * branch builds the body, sends it and unmasks here, so the shared tail only attaches the rendered
 * prompt.
 */
#include "ai/calls/chat_once.hpp"

#include <optional>
#include <string>
#include <vector>

#include "ai/calls/gemini_calls.hpp"
#include "ai/calls/openai_calls.hpp"
#include "ai/masking/unmask.hpp"
#include "ai/openai/openai_call.hpp"
#include "ai/openai/openai_request.hpp"
#include "ai/prompt/chat_system_prompt.hpp"
#include "ai/prompt/sent_prompt.hpp"
#include "ai/tools/response_schema.hpp"
#include "ai/tools/tool_selection.hpp"

namespace quorvel::ai {
namespace {

AiChatReply run_openai_turn(const ModelCallContext& context, const AiCredential& credential,
                            const AiChatRequest& request, const std::string& system_prompt,
                            const std::vector<AiToolDefinition>& tools, const std::string& tool_choice,
                            SqlTextDialect dialect) {
  std::optional<core::RawJson> format;
  // Without a schema the format stays empty and the body is built with no response format.
  if (const std::optional<core::RawJson> schema = answer_response_schema(request)) {
    format = openai_json_schema_format(kOpenAiReportFormatName, *schema);
  }
  const OpenAiChatRequest body = build_openai_chat_request(
      request.model, openai_system_text(system_prompt), request.messages, tools, tool_choice, false,
      std::nullopt, format);
  AiChatReply reply = openai_chat_once(context, credential, request.model, body);
  return unmask_chat_reply(*context.pii, std::move(reply), dialect);
}

}  // namespace

AiChatReply run_ai_chat_once(const ModelCallContext& context, const AiCredential& credential,
                             const AiChatRequest& request) {
  const std::string system_prompt = build_chat_system_prompt(request, *context.pii);
  const std::vector<AiToolDefinition> tools = select_chat_tools(request);
  // An explicit choice wins even when no tools were selected; the fallback looks at the selected
  // tools, not at the request's own list.
  const std::string tool_choice = request.tool_choice.value_or(tools.empty() ? "none" : "auto");
  // Rendered from the prompt as built, before the OpenAI branch rewrites its copy for sending.
  std::string sent_prompt = render_sent_prompt(system_prompt, request.messages, tools);
  const SqlTextDialect dialect = sql_text_dialect_for(request.db_type);

  AiChatReply reply =
      request.provider == AiProvider::kGemini
          ? gemini_chat_call(context, credential, request.model, system_prompt, request.messages, tools, tool_choice,
                             select_response_schema(request), dialect)
          : run_openai_turn(context, credential, request, system_prompt, tools, tool_choice, dialect);
  // Attached after unmasking, so unmask_chat_reply never processes this text.
  reply.sent_prompt = std::move(sent_prompt);
  return reply;
}

}  // namespace quorvel::ai
