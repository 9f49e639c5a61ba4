#pragma once
// The preview of what a chat round would send to the model: the round's
// system prompt, messages and tool schemas as readable text, with personal
// data replaced by placeholders while masking is active, as the model would
// see it. Sends nothing.

#include <string>

namespace quorvel::pii {
class GuardedPiiSession;
}

namespace quorvel::ai {

struct AiChatRequest;

// The rendered text of `request`'s round (its tools, its system prompt and
// its messages). While `session` masks some connection, the tracked values
// and what the detectors find are replaced by their placeholders; the
// session's lock is held for that step only. Never throws on any request.
std::string format_sent_prompt_preview(const AiChatRequest& request, pii::GuardedPiiSession& session);

}  // namespace quorvel::ai
