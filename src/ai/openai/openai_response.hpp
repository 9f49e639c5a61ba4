#pragma once
// What the program reads of an OpenAI-style chat-completions answer: the
// first choice's message and finish reason, and the token usage (also sent
// at the end of a stream). Read strictly: unknown keys skipped, a repeated
// key, a missing required key or a value of the wrong type fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/chat/chat_reply.hpp"
#include "core/record.hpp"

namespace quorvel::ai {

struct OpenAiPromptTokensDetails {
  std::optional<std::uint32_t> cached_tokens{};
};

constexpr auto record_description(const OpenAiPromptTokensDetails*) {
  return core::describe_record<OpenAiPromptTokensDetails>(
      "PromptTokensDetails", core::field("cached_tokens", &OpenAiPromptTokensDetails::cached_tokens));
}

struct OpenAiUsage {
  std::uint32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;
  std::optional<OpenAiPromptTokensDetails> prompt_tokens_details{};
};

constexpr auto record_description(const OpenAiUsage*) {
  using U = OpenAiUsage;
  return core::describe_record<U>("Usage", core::required("prompt_tokens", &U::prompt_tokens),
                                  core::required("completion_tokens", &U::completion_tokens),
                                  core::field("prompt_tokens_details", &U::prompt_tokens_details));
}

struct OpenAiToolCallFunction {
  std::string name{};
  std::string arguments{};  // one JSON text, not parsed here
};

constexpr auto record_description(const OpenAiToolCallFunction*) {
  using F = OpenAiToolCallFunction;
  return core::describe_record<F>("OpenAiToolCallFunction", core::required("name", &F::name),
                                  core::required("arguments", &F::arguments));
}

struct OpenAiToolCall {
  std::string id{};
  std::optional<std::string> type{};  // read, not used
  OpenAiToolCallFunction function{};
};

constexpr auto record_description(const OpenAiToolCall*) {
  using C = OpenAiToolCall;
  return core::describe_record<C>("OpenAiToolCall", core::required("id", &C::id), core::field("type", &C::type),
                                  core::required("function", &C::function));
}

struct OpenAiResponseMessage {
  std::optional<std::string> content{};
  std::optional<std::vector<OpenAiToolCall>> tool_calls{};
};

constexpr auto record_description(const OpenAiResponseMessage*) {
  using M = OpenAiResponseMessage;
  return core::describe_record<M>("ResponseMessage", core::field("content", &M::content),
                                  core::field("tool_calls", &M::tool_calls));
}

struct OpenAiChoice {
  OpenAiResponseMessage message{};
  std::optional<std::string> finish_reason{};
};

constexpr auto record_description(const OpenAiChoice*) {
  return core::describe_record<OpenAiChoice>("Choice", core::required("message", &OpenAiChoice::message),
                                             core::field("finish_reason", &OpenAiChoice::finish_reason));
}

struct OpenAiChatResponse {
  std::vector<OpenAiChoice> choices{};  // empty is read, and refused by the caller
  std::optional<OpenAiUsage> usage{};
};

constexpr auto record_description(const OpenAiChatResponse*) {
  using R = OpenAiChatResponse;
  return core::describe_record<R>("ChatResponse", core::required("choices", &R::choices),
                                  core::field("usage", &R::usage));
}

// Reads a whole answer. Throws core::JsonReadError with the reader's message.
OpenAiChatResponse read_openai_chat_response(std::string_view text);

// The reply of the first choice: content (empty without one, not trimmed),
// the tool calls (none when empty), the finish reason as sent and its class,
// the token counts. Throws Query "OpenAI API returned no choices" and
// "OpenAI API returned an empty response" (blank content and no call).
AiChatReply openai_reply_from_response(const OpenAiChatResponse& response);

}  // namespace quorvel::ai
