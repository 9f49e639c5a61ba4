#pragma once
// The user text of a request that routes or plans a chat message: the prior
// turn's intent, a few earlier user messages and the current one, one line
// each. Kept short on purpose: the router needs the thread, not the whole
// conversation.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::ai {

// Lines joined by "\n", none at the end: "Prior turn intent: {}" when the
// trimmed label is not empty; "Earlier user: {}" per kept earlier text; and
// "Current request: {}" with the trimmed current text (also when empty).
// Earlier texts are trimmed and blank ones dropped; of more than four, the
// first and the last three are kept, skipping any equal to one already kept.
// Never throws.
std::string build_intent_router_input(std::string_view current, const std::vector<std::string>& earlier,
                                      const std::optional<std::string>& prior_label);

}  // namespace quorvel::ai
