#pragma once
// How a provider's finish reason classes a turn: ended normally, or ended by
// a filter or an error of the provider. Shared by the Gemini and OpenAI
// clients; the reply keeps the provider's own text beside the class.

#include <optional>
#include <string_view>

#include "ai/chat/chat_reply.hpp"

namespace quorvel::ai {

// kComplete or kFailed for a known reason (trimmed, ASCII upper case, "-" as
// "_"): "STOP", "MAX_TOKENS", "TOOL_CALLS", ... complete; "SAFETY",
// "CONTENT_FILTER", "MALFORMED_FUNCTION_CALL", ... failed. None for no text,
// a blank one, "FINISH_REASON_UNSPECIFIED" and every unknown reason.
std::optional<AiTurnCompletion> parse_finish_reason(std::optional<std::string_view> reason);

// The completion of a reply with `reason`: its class, complete without one.
AiTurnCompletion completion_of_finish_reason(std::optional<std::string_view> reason);

}  // namespace quorvel::ai
