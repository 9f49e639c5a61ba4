#pragma once
// Which tools a chat round offers the model: the front end's own list, a
// named tool set, or the tools of the action; pruned and extended for agent
// turns and investigation control, and emptied by the tool choice "none".

#include <string>
#include <string_view>
#include <vector>

#include "ai/chat/chat_request.hpp"

namespace quorvel::ai {

// The definitions of a tool set. The name is trimmed and its ASCII letters
// lower-cased first; an unknown name ("full", "") gives every agent tool but
// propose_plan.
std::vector<AiToolDefinition> tools_for_tool_set(std::string_view tool_set);

// A catalogue copy of each named tool, in the order of `names`; names the
// catalogue does not hold are skipped.
std::vector<AiToolDefinition> tool_definitions_by_name(const std::vector<std::string_view>& names);

// The tool list of the round. Never throws.
//
// Contracts kept on purpose (do not "fix" them): `followup` is compared
// exactly ("answer" only); `toolSet` is trimmed and case-folded here but
// compared exactly by the system prompt; agent flags and the tool choice
// "none" are compared exactly ("None" keeps the list).
std::vector<AiToolDefinition> select_chat_tools(const AiChatRequest& request);

}  // namespace quorvel::ai
