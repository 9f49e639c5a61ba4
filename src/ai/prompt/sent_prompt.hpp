#pragma once
// The readable text of everything sent to the model in one round: the
// system prompt, every message and every tool schema. Shown to the user as
// the round's sent prompt; never sent anywhere.

#include <string>
#include <string_view>
#include <vector>

#include "ai/chat/chat_request.hpp"

namespace quorvel::ai {

// Lines joined by single line feeds, none at the end. The first turn-context
// marker of `system_prompt` becomes one line feed (later ones stay) and the
// result is trimmed; the tool section is left out when `tools` is empty.
// Never throws.
std::string render_sent_prompt(std::string_view system_prompt, const std::vector<AiMessage>& messages,
                               const std::vector<AiToolDefinition>& tools);

}  // namespace quorvel::ai
