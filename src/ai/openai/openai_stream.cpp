/*
 * Consumes a streamed answer line by line: each chunk updates the OpenAiStreamState, and new text
 * is passed to the sink at once. Tool calls arrive in fragments and are gathered by index until
 * collect_openai_stream_tool_calls turns them into finished calls, which makes sense only after
 * the last line.
 */
#include "ai/openai/openai_stream.hpp"

#include <fmt/format.h>

#include "core/app_error.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/redact.hpp"
#include "core/unicode_text.hpp"

namespace quorvel::ai {

bool handle_openai_stream_line(std::string_view line, OpenAiStreamState& state, StreamDeltaSink& sink) {
  // Other lines, blank ones included, are skipped without an error.
  if (line.size() < 5 || !line.starts_with("data:")) return false;
  const std::string_view payload = core::trim_unicode_white_space(line.substr(5));
  if (payload.empty()) return false;
  if (payload == "[DONE]") return true;
  OpenAiStreamChunk chunk;
  try {
    chunk = core::read_json_text<OpenAiStreamChunk>(payload);
  } catch (const core::JsonReadError& error) {
    throw core::AppError::query("OpenAI stream parse error: " + core::redact_secrets(error.what()));
  }
  // Handled before the choices, because a chunk carrying usage may have none and would leave at
  // the return below. A later usage replaces an earlier one.
  if (chunk.usage) {
    const auto cached = chunk.usage->prompt_tokens_details ? chunk.usage->prompt_tokens_details->cached_tokens : std::nullopt;
    core::log_line("ai-openai", fmt::format("service_tier={} prompt_tokens={} cached_tokens={}",
                                            chunk.service_tier.value_or("?"), chunk.usage->prompt_tokens,
                                            cached.value_or(0)));
    state.usage = chunk.usage;
  }
  if (!chunk.choices || chunk.choices->empty()) return false;
  const OpenAiStreamChoice& choice = chunk.choices->front();
  if (choice.finish_reason && !choice.finish_reason->empty()) state.finish_reason = choice.finish_reason;
  if (choice.delta.content && !choice.delta.content->empty()) {
    emit_openai_stream_delta(*sink.session, sink.answer, sink.events.get(), *choice.delta.content);
    state.answer += *choice.delta.content;
  }
  if (choice.delta.tool_calls) {
    for (const OpenAiStreamToolCallDelta& fragment : *choice.delta.tool_calls) {
      // Creates the entry on the first fragment of an index. Id and name are replaced by later
      // non-empty values, while arguments are appended: {"a" and then :1} give {"a":1}.
      PendingToolCall& pending = state.pending_tool_calls[fragment.index];
      if (fragment.id && !fragment.id->empty()) pending.id = *fragment.id;
      if (fragment.function) {
        if (fragment.function->name && !fragment.function->name->empty()) pending.name = *fragment.function->name;
        if (fragment.function->arguments) pending.arguments += *fragment.function->arguments;
      }
    }
  }
  return false;
}

std::vector<AiToolCall> collect_openai_stream_tool_calls(const std::map<std::uint64_t, PendingToolCall>& pending) {
  std::vector<AiToolCall> calls;
  for (const auto& [index, call] : pending) {
    if (call.name.empty()) continue;
    // A call named "search" without an id or arguments becomes id "call_search" with "{}".
    calls.push_back(AiToolCall{.id = call.id.empty() ? "call_" + call.name : call.id,
                               .name = call.name,
                               .arguments = call.arguments.empty() ? "{}" : call.arguments});
  }
  return calls;
}

}  // namespace quorvel::ai
