#pragma once
// The result of a one-shot assistant command (intent planning, the
// analyses): the answer text and its token counts, nothing else of the
// reply.

#include <cstdint>
#include <optional>
#include <string>

#include "ai/chat/chat_reply.hpp"
#include "core/record.hpp"

namespace quorvel::ai {

struct AiTextResult {
  std::string content{};
  std::optional<std::uint32_t> input_tokens{};
  std::optional<std::uint32_t> output_tokens{};
  std::optional<std::uint32_t> cached_input_tokens{};
  bool operator==(const AiTextResult&) const = default;
};

constexpr auto record_description(const AiTextResult*) {
  using R = AiTextResult;
  return core::describe_record<R>("AiTextResult", core::field("content", &R::content),
                                  core::omit_if_none("inputTokens", &R::input_tokens),
                                  core::omit_if_none("outputTokens", &R::output_tokens),
                                  core::omit_if_none("cachedInputTokens", &R::cached_input_tokens));
}

// The reply's content and its three token counts as they are (absent stays
// absent); tool calls and the rest are dropped.
AiTextResult take_reply_text_and_usage(AiChatReply reply);

// Compact JSON: `content`, then each count only when present (a present 0
// is written).
std::string write_ai_text_result_json(const AiTextResult& result);

}  // namespace quorvel::ai
