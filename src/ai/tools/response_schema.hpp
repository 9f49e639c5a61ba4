#pragma once
// The response configuration of a chat round: for Gemini the generation
// options (report schema with its property orders, JSON answer, thinking
// level and output limit); for OpenAI-style rounds the plain report schema.

#include <optional>

#include "ai/gemini/gemini_request.hpp"
#include "core/record.hpp"

namespace quorvel::ai {

struct AiChatRequest;

// Gemini options for the round. `thinking` and `followup` are compared
// exactly ("High" sets no level; "Answer" is not the answer phase). Never
// throws.
GeminiGenerationOptions select_response_schema(const AiChatRequest& request);

// The report schema as built, uncleaned and without property orders, or
// none when the round asks for no report.
std::optional<core::RawJson> answer_response_schema(const AiChatRequest& request);

}  // namespace quorvel::ai
