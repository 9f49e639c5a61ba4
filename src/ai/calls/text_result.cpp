/*
 * Narrows a chat reply to its text and token counts and serialises them; the reply is taken by
 * value so its content can be moved out rather than copied.
 */
#include "ai/calls/text_result.hpp"

#include <utility>

#include "core/json.hpp"

namespace quorvel::ai {

AiTextResult take_reply_text_and_usage(AiChatReply reply) {
  return AiTextResult{.content = std::move(reply.content),
                      .input_tokens = reply.input_tokens,
                      .output_tokens = reply.output_tokens,
                      .cached_input_tokens = reply.cached_input_tokens};
}

std::string write_ai_text_result_json(const AiTextResult& result) { return core::to_json_text(result); }

}  // namespace quorvel::ai
