/*
 * Parses a complete chat answer and converts its first choice into the program's reply. Parsing
 * follows the record descriptions of the answer types; the conversion then refuses answers that
 * parse but carry nothing usable.
 */
#include "ai/openai/openai_response.hpp"

#include "ai/chat/finish_reason.hpp"
#include "core/app_error.hpp"
#include "core/json.hpp"
#include "core/unicode_text.hpp"

namespace quorvel::ai {

OpenAiChatResponse read_openai_chat_response(std::string_view text) {
  return core::read_json_text<OpenAiChatResponse>(text);
}

AiChatReply openai_reply_from_response(const OpenAiChatResponse& response) {
  if (response.choices.empty()) throw core::AppError::query("OpenAI API returned no choices");
  const OpenAiChoice& choice = response.choices.front();
  AiChatReply reply{.content = choice.message.content.value_or("")};
  // An empty list is treated as absent, so reply.tool_calls is set only when it holds a call; the
  // blank check below relies on this.
  if (choice.message.tool_calls && !choice.message.tool_calls->empty()) {
    std::vector<AiToolCall> calls;
    for (const OpenAiToolCall& call : *choice.message.tool_calls) {
      calls.push_back(AiToolCall{.id = call.id, .name = call.function.name, .arguments = call.function.arguments});
    }
    reply.tool_calls = std::move(calls);
  }
  reply.finish_reason = choice.finish_reason;
  if (response.usage) {
    reply.input_tokens = response.usage->prompt_tokens;
    reply.output_tokens = response.usage->completion_tokens;
    if (response.usage->prompt_tokens_details) reply.cached_input_tokens = response.usage->prompt_tokens_details->cached_tokens;
  }
  reply.completion = completion_of_finish_reason(choice.finish_reason);
  // Trimming serves the test only. Blank content is accepted when a tool call comes with it.
  if (core::trim_unicode_white_space(reply.content).empty() && !reply.tool_calls) {
    throw core::AppError::query("OpenAI API returned an empty response");
  }
  return reply;
}

}  // namespace quorvel::ai
