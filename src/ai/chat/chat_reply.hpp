#pragma once
// The reply of one model round, streamed or not, Gemini or OpenAI: filled by
// the provider clients, unmasked, and returned by the chat commands as one
// compact JSON object.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ai/chat/chat_request.hpp"
#include "core/record.hpp"

namespace quorvel::core {
class AppError;
}

namespace quorvel::ai {

enum class AiTurnCompletion { kComplete, kFailed, kInterrupted, kCancelled };

constexpr auto enum_description(const AiTurnCompletion*) {
  using C = AiTurnCompletion;
  return core::describe_enum<C, 4>("AiTurnCompletion", {{{C::kComplete, "complete"},
                                                      {C::kFailed, "failed"},
                                                      {C::kInterrupted, "interrupted"},
                                                      {C::kCancelled, "cancelled"}}});
}

struct AiChatReply {
  std::string content{};
  std::optional<std::vector<AiToolCall>> tool_calls{};
  std::optional<std::uint32_t> input_tokens{};
  std::optional<std::uint32_t> output_tokens{};  // for Gemini, answer and thoughts together
  std::optional<std::uint32_t> cached_input_tokens{};
  std::optional<std::string> thought_summary{};
  std::optional<std::string> sent_prompt{};
  // As the provider wrote it, not normalised.
  std::optional<std::string> finish_reason{};
  AiTurnCompletion completion = AiTurnCompletion::kComplete;
  bool operator==(const AiChatReply&) const = default;
};

constexpr auto record_description(const AiChatReply*) {
  using R = AiChatReply;
  return core::describe_record<R>(
      "AiChatReply", core::field("content", &R::content), core::omit_if_none("toolCalls", &R::tool_calls),
      core::omit_if_none("inputTokens", &R::input_tokens), core::omit_if_none("outputTokens", &R::output_tokens),
      core::omit_if_none("cachedInputTokens", &R::cached_input_tokens),
      core::omit_if_none("thoughtSummary", &R::thought_summary),
      core::omit_if_none("sentPrompt", &R::sent_prompt), core::omit_if_none("finishReason", &R::finish_reason),
      core::field("completion", &R::completion));
}

// The reply's compact JSON text, keys in declaration order, absent options
// left out.
std::string write_ai_chat_reply_json(const AiChatReply& reply);

// The error string of an assistant command: a Query error's own message,
// redacted and without prefix, so the front end gets the assistant's texts
// bare; "CREDENTIAL_MISSING"; else core::app_error_to_string.
std::string ai_error_to_string(const core::AppError& error);

}  // namespace quorvel::ai
