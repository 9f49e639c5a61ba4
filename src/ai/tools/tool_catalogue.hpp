#pragma once
// The tools the model may call in an assistant round: 25 agent tools and 6
// investigation tools, each a name, a description addressed to the model and
// a JSON Schema of its arguments, built in code. The back end never runs a
// tool call; the front end does, through ordinary commands.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/chat/chat_request.hpp"

namespace quorvel::ai {

// The 25 agent tools in catalogue order (a fresh list on every call).
std::vector<AiToolDefinition> agent_tool_definitions();

// The 6 investigation tools in catalogue order: finish_investigation,
// record_analysis, ask_user, remember_business_fact, settle_counting_rule,
// settle_metric.
std::vector<AiToolDefinition> investigation_tool_definitions();

// {"type":"object","properties":properties,"required":[required...]}, the
// "required" key left out when `required` is empty; a null `properties`
// counts as an empty object.
nlohmann::ordered_json object_schema(nlohmann::ordered_json properties, const std::vector<std::string_view>& required);

// A definition holding copies of the texts and the parameters as compact
// JSON text, keys in their order.
AiToolDefinition make_tool_definition(std::string_view name, std::string_view description,
                                      const nlohmann::ordered_json& parameters);

// A copy of the first definition named exactly `name` (case-sensitive).
std::optional<AiToolDefinition> find_tool_definition(const std::vector<AiToolDefinition>& definitions,
                                                     std::string_view name);

// True when an element of `texts` equals `text` exactly.
bool string_list_contains(const std::vector<std::string>& texts, std::string_view text);

}  // namespace quorvel::ai
