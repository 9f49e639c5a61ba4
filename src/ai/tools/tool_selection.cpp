/*
 * Decides which tool definitions go with a chat request. A follow-up of "answer" gets none;
 * otherwise a base list comes from the request's own tools, else its named tool set, else its
 * action. That list is then trimmed for the agent action, reshaped when control tools are on, and
 * dropped if the tool choice is "none". Named sets are resolved against the agent catalogue, so
 * the investigation tools come in only through the control step.
 */
#include "ai/tools/tool_selection.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "ai/tools/tool_catalogue.hpp"
#include "core/ascii_text.hpp"
#include "core/json.hpp"
#include "core/unicode_text.hpp"

namespace quorvel::ai {
namespace {

// Both fields are views and own no text, so they must refer to storage that outlives the set, such
// as string literals.
struct ToolSet {
  std::string_view name;
  std::vector<std::string_view> tools;
};

// Built once, on first use. Names must be lower case, because tools_for_tool_set lowers its input
// before comparing; the order within a set is the order of the resulting list.
const std::vector<ToolSet>& tool_sets() {
  static const std::vector<ToolSet> sets = {
      {"read",
       {"db_discovery", "schema_search", "search_business_rules", "describe_table", "sample_rows", "distinct_values",
        "search_rows", "table_stats", "explore_related", "inspect_figure", "explain_sql", "run_sql",
        "propose_dashboard"}},
      {"analyze",
       {"db_discovery", "schema_search", "search_business_rules", "describe_table", "sample_rows", "distinct_values",
        "search_rows", "table_stats", "explore_related", "inspect_figure", "explain_sql", "run_sql",
        "propose_dashboard"}},
      {"write",
       {"db_discovery", "schema_search", "search_business_rules", "describe_table", "sample_rows", "distinct_values",
        "search_rows", "table_stats", "run_sql"}},
      {"schema",
       {"db_discovery", "schema_search", "search_business_rules", "describe_table", "schema_pending", "sample_rows",
        "table_stats", "distinct_values", "run_sql"}},
      {"design", {"schema_search", "search_business_rules", "describe_table", "schema_pending", "propose_plan"}},
      {"repair", {"search_rows", "describe_table", "run_sql"}},
      {"explain",
       {"db_discovery", "schema_search", "search_business_rules", "describe_table", "sample_rows", "table_stats",
        "explore_related", "distinct_values", "search_rows"}},
      {"monitor",
       {"server_overview", "list_server_sessions", "list_server_locks", "list_server_variables", "list_server_storage",
        "list_server_metrics"}},
      {"security",
       {"security_context", "list_principals", "principal_details", "preview_principal", "schema_search",
        "search_business_rules", "describe_table"}},
      {"advisory", {"db_discovery", "schema_search", "search_business_rules", "describe_table", "explain_sql"}},
  };
  return sets;
}

// Removes every match and keeps the order of the rest; an absent name changes nothing.
void remove_named(std::vector<AiToolDefinition>& tools, std::string_view name) {
  std::erase_if(tools, [&](const AiToolDefinition& tool) { return tool.name == name; });
}

std::vector<AiToolDefinition> tools_for_action(AiChatAction action) {
  switch (action) {
    case AiChatAction::kOptimize:
      return tool_definitions_by_name({"explain_sql", "describe_table"});
    case AiChatAction::kAgent:
    case AiChatAction::kPlan:
      return agent_tool_definitions();
    case AiChatAction::kDesign:
      return tools_for_tool_set("design");
    default:
      return {};
  }
}

// One reference token of a JSON Pointer (RFC 6901): "~1" stands for "/" and
// "~0" for "~".
std::string unescape_pointer_token(std::string_view token) {
  // A single left-to-right pass keeps decoded text from being decoded again: "~01" becomes "~1",
  // not "/". A "~" not followed by 0 or 1 is copied as it is.
  std::string text;
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (token[i] == '~' && i + 1 < token.size() && (token[i + 1] == '0' || token[i + 1] == '1')) {
      text += token[i + 1] == '1' ? '/' : '~';
      ++i;
    } else {
      text += token[i];
    }
  }
  return text;
}

// The object that `pointer` names inside `root`, following object members
// only; null when a step is missing or does not lead to an object.
core::Json* object_at_pointer(core::Json& root, std::string_view pointer) {
  // The result points into `root`, so it is valid only while `root` lives and that member stays in
  // place. An empty pointer names `root` itself.
  core::Json* node = &root;
  while (!pointer.empty()) {
    if (pointer.front() != '/' || !node->is_object()) return nullptr;
    pointer.remove_prefix(1);
    const std::size_t end = pointer.find('/');
    const std::string key = unescape_pointer_token(pointer.substr(0, end));
    // The rest keeps its leading slash for the check at the top of the loop:
    // "/population/properties" yields the key "population" and leaves "/properties".
    pointer = end == std::string_view::npos ? std::string_view{} : pointer.substr(end);
    const auto member = node->find(key);
    if (member == node->end()) return nullptr;
    node = &*member;
  }
  return node->is_object() ? node : nullptr;
}

// Removes `population.formula` from a run_sql schema, keeping the order of
// the other keys; parameters without that object, or that do not read as
// JSON, stay as they are.
void drop_population_formula(AiToolDefinition& tool) {
  core::Json parameters;
  try {
    parameters = core::parse_json(tool.parameters.text);
  } catch (const core::JsonReadError&) {
    return;
  }
  core::Json* properties = object_at_pointer(parameters, "/properties/population/properties");
  if (properties == nullptr || !properties->contains("formula")) return;
  properties->erase("formula");
  tool.parameters = core::RawJson{parameters.dump()};
}

// Order matters here: the investigation tools are appended before the flags are read, since
// settle_metric and record_analysis come from that list and would survive an earlier removal.
void apply_investigation_control(std::vector<AiToolDefinition>& tools, const AiChatRequest& request) {
  remove_named(tools, "explain_sql");
  if (request.schema_context.find("enrichment_status: ready") != std::string::npos) remove_named(tools, "db_discovery");
  if (!request.offer_dashboard) remove_named(tools, "propose_dashboard");
  for (AiToolDefinition& tool : investigation_tool_definitions()) tools.push_back(std::move(tool));
  if (string_list_contains(request.agent_flags, "no_metrics")) remove_named(tools, "settle_metric");
  if (string_list_contains(request.agent_flags, "no_analyst")) {
    remove_named(tools, "record_analysis");
    remove_named(tools, "inspect_figure");
  }
  if (string_list_contains(request.agent_flags, "no_formula")) {
    // Edits this request's own copies, so later requests still see the full schema.
    for (AiToolDefinition& tool : tools) {
      if (tool.name == "run_sql") drop_population_formula(tool);
    }
  }
}

}  // namespace

// The result follows the order of `names`; a name missing from the agent catalogue is skipped
// silently, and a repeated one yields a repeated tool.
std::vector<AiToolDefinition> tool_definitions_by_name(const std::vector<std::string_view>& names) {
  const std::vector<AiToolDefinition> catalogue = agent_tool_definitions();
  std::vector<AiToolDefinition> tools;
  for (std::string_view name : names) {
    if (auto tool = find_tool_definition(catalogue, name)) tools.push_back(std::move(*tool));
  }
  return tools;
}

// Case and surrounding white space are ignored, so " Read " selects "read". An unknown name falls
// back to the whole agent catalogue without propose_plan, not to an empty list.
std::vector<AiToolDefinition> tools_for_tool_set(std::string_view tool_set) {
  const std::string name = core::ascii_lower(core::trim_unicode_white_space(tool_set));
  for (const ToolSet& set : tool_sets()) {
    if (set.name == name) return tool_definitions_by_name(set.tools);
  }
  std::vector<AiToolDefinition> tools = agent_tool_definitions();
  remove_named(tools, "propose_plan");
  return tools;
}

std::vector<AiToolDefinition> select_chat_tools(const AiChatRequest& request) {
  if (request.followup && *request.followup == "answer") return {};

  std::vector<AiToolDefinition> tools;
  // A list given by the request wins even when empty; the tool set and action are then not
  // consulted.
  if (request.tools) {
    tools = *request.tools;
  } else if (request.tool_set) {
    tools = tools_for_tool_set(*request.tool_set);
  } else {
    tools = tools_for_action(request.action);
  }

  // Applies whatever the source of the list, so an agent request with the "design" set loses
  // propose_plan too, while the plan action keeps it.
  if (request.action == AiChatAction::kAgent) remove_named(tools, "propose_plan");
  if (request.control_tools) apply_investigation_control(tools, request);

  // Without an explicit choice, an empty list counts as "none". Any value other than exactly
  // "none" leaves the list unchanged.
  const std::string_view choice =
      request.tool_choice ? std::string_view(*request.tool_choice) : (tools.empty() ? "none" : "auto");
  if (choice == "none") return {};
  return tools;
}

}  // namespace quorvel::ai
