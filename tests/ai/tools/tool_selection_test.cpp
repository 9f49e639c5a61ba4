/*
 * Checks which tools select_chat_tools offers for a chat request, and what tools_for_tool_set and
 * tool_definitions_by_name return. The tests build requests from an action, a tool set name,
 * front-end tools, flags and the control switch, then compare counts, names in order, or the JSON
 * text of the schemas. The counts depend on the built-in tool lists, so adding or removing a tool
 * there means updating the numbers here. The cases share no mutable state and can run in any
 * order.
 */
#include "ai/tools/tool_selection.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/json.hpp"

namespace quorvel::ai {
namespace {

// Keeps the order and any repeated names, so a comparison with an expected list checks position as
// well as membership.
std::vector<std::string> names_of(const std::vector<AiToolDefinition>& tools) {
  std::vector<std::string> names;
  for (const auto& tool : tools) names.push_back(tool.name);
  return names;
}

bool has(const std::vector<AiToolDefinition>& tools, std::string_view name) {
  return std::any_of(tools.begin(), tools.end(), [&](const auto& tool) { return tool.name == name; });
}

// The order matters here: one test compares this list with the last six names selected under
// control. Its length is the 6 in the sums such as 22 + 6, so a new investigation tool changes
// both.
const std::vector<std::string> kInvestigationNames = {
    "finish_investigation",   "record_analysis",      "ask_user",
    "remember_business_fact", "settle_counting_rule", "settle_metric"};

// Pins the size of the selection per request. Plain agent gives 24; control takes away explain_sql
// and propose_dashboard and adds the six investigation tools, giving 22 + 6. Offering a dashboard
// makes that 23 + 6, and a ready enrichment status makes it 21 + 6. The set name is matched
// without regard to case or outer spaces, so " Monitor " gives 6, while an unknown name gives 24
// even under kPlan.
TEST(ToolSelection, CountsByActionToolSetAndControl) {
  struct Case {
    std::string_view label;
    AiChatRequest request;
    std::size_t count;
  };
  // The status stands on a line of its own after other text, so it has to be found inside the
  // schema context rather than be the whole of it.
  const std::string ready = "x\nenrichment_status: ready\n";
  for (const Case& c : std::initializer_list<Case>{
           {"agent", AiChatRequest{.action = AiChatAction::kAgent}, 24},
           {"plan", AiChatRequest{.action = AiChatAction::kPlan}, 25},
           {"design", AiChatRequest{.action = AiChatAction::kDesign}, 5},
           {"optimize", AiChatRequest{.action = AiChatAction::kOptimize}, 2},
           {"generate", AiChatRequest{.action = AiChatAction::kGenerate}, 0},
           {"full", AiChatRequest{.action = AiChatAction::kAgent, .tool_set = "full"}, 24},
           {"full under control",
            AiChatRequest{.action = AiChatAction::kAgent, .tool_set = "full", .control_tools = true}, 22 + 6},
           {"control with enrichment ready",
            AiChatRequest{
                .action = AiChatAction::kAgent, .schema_context = ready, .tool_set = "full", .control_tools = true},
            21 + 6},
           {"control offering a dashboard",
            AiChatRequest{
                .action = AiChatAction::kAgent, .tool_set = "full", .control_tools = true, .offer_dashboard = true},
            23 + 6},
           {"monitor, spelled loosely", AiChatRequest{.action = AiChatAction::kAgent, .tool_set = " Monitor "}, 6},
           {"unknown set", AiChatRequest{.action = AiChatAction::kPlan, .tool_set = "nothing"}, 24},
           {"design set under agent loses propose_plan",
            AiChatRequest{.action = AiChatAction::kAgent, .tool_set = "design"}, 4},
       }) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(select_chat_tools(c.request).size(), c.count);
  }
}

TEST(ToolSelection, ControlAppendsTheInvestigationToolsLastAndFlagsPruneThem) {
  const auto tools = select_chat_tools(AiChatRequest{.action = AiChatAction::kAgent, .control_tools = true});
  const auto names = names_of(tools);
  // Stops the test when the list is too short, because names.end() - 6 would otherwise point
  // before the start of the vector.
  ASSERT_GE(names.size(), 6U);
  EXPECT_EQ(std::vector<std::string>(names.end() - 6, names.end()), kInvestigationNames);
  EXPECT_FALSE(has(tools, "explain_sql"));
  EXPECT_FALSE(has(tools, "propose_dashboard"));

  // Both flags are given at once, so this shows their joint effect and not which flag removes
  // which tool. inspect_figure is not one of the six investigation tools, so the check reaches
  // beyond the appended ones.
  const auto pruned = select_chat_tools(AiChatRequest{
      .action = AiChatAction::kAgent, .control_tools = true, .agent_flags = {"no_analyst", "no_metrics"}});
  for (std::string_view gone : {"inspect_figure", "record_analysis", "settle_metric"}) EXPECT_FALSE(has(pruned, gone));
  for (std::string_view kept : {"finish_investigation", "ask_user", "remember_business_fact", "settle_counting_rule"}) {
    EXPECT_TRUE(has(pruned, kept));
  }
}

TEST(ToolSelection, NoFormulaDropsOnlyTheFormulaUnderControl) {
  // Reads the property names of the population object from each run_sql schema in the selection.
  // If run_sql were absent the list would be empty and the comparisons below would fail. The
  // expected lists are not alphabetical, so the parsed JSON has to keep the order of the schema
  // text.
  const auto population_keys = [](const AiChatRequest& request) {
    std::vector<std::string> keys;
    for (const auto& tool : select_chat_tools(request)) {
      if (tool.name != "run_sql") continue;
      // Held in a local so that the document outlives the loop that walks into it.
      const core::Json parameters = core::parse_json(tool.parameters.text);
      for (const auto& [key, value] : parameters["properties"]["population"]["properties"].items()) keys.push_back(key);
    }
    return keys;
  };
  EXPECT_EQ(population_keys(
                AiChatRequest{.action = AiChatAction::kAgent, .control_tools = true, .agent_flags = {"no_formula"}}),
            (std::vector<std::string>{"counts", "period", "excludes", "grain"}));
  // Without control the same flag changes nothing, and formula stays as the fifth key.
  EXPECT_EQ(population_keys(AiChatRequest{.action = AiChatAction::kAgent, .agent_flags = {"no_formula"}}),
            (std::vector<std::string>{"counts", "period", "excludes", "grain", "formula"}));
  // Flag names are compared with case, unlike tool set names: "No_formula" is not recognised, so
  // all five keys remain.
  EXPECT_EQ(population_keys(
                AiChatRequest{.action = AiChatAction::kAgent, .control_tools = true, .agent_flags = {"No_formula"}})
                .size(),
            5U);
}

TEST(ToolSelection, NoFormulaLeavesFrontEndSchemasWithoutThatObjectAsTheyAre) {
  // Three schemas under one name: no object at all, a population that is an array, and one that
  // has a formula to remove. The edit must cope with the first two shapes and leave their text
  // byte for byte the same.
  const std::vector<AiToolDefinition> own = {
      {"run_sql", "a", core::RawJson{"null"}},
      {"run_sql", "b", core::RawJson{R"({"properties":{"population":[1]}})"}},
      {"run_sql", "c", core::RawJson{R"({"properties":{"population":{"properties":{"formula":{},"grain":{}}}}})"}},
  };
  const auto tools = select_chat_tools(AiChatRequest{
      .action = AiChatAction::kAgent, .tools = own, .control_tools = true, .agent_flags = {"no_formula"}});
  // The front end's three tools replace the built-in ones and are not merged by name, and control
  // still appends its six after them.
  ASSERT_EQ(tools.size(), 3U + 6U);
  EXPECT_EQ(tools[0].parameters.text, "null");
  EXPECT_EQ(tools[1].parameters.text, R"({"properties":{"population":[1]}})");
  EXPECT_EQ(tools[2].parameters.text, R"({"properties":{"population":{"properties":{"grain":{}}}}})");
}

TEST(ToolSelection, FrontEndToolsAnswerPhaseAndToolChoice) {
  const std::vector<AiToolDefinition> own = {{"mine", "d", core::RawJson{"null"}}};
  // A list sent by the front end wins over the named set, so "monitor" has no effect here.
  EXPECT_EQ(
      names_of(select_chat_tools(AiChatRequest{.action = AiChatAction::kAgent, .tools = own, .tool_set = "monitor"})),
      std::vector<std::string>{"mine"});
  // An empty list is not the same as no list: it means no tools, and does not fall back to the set
  // for the action. The next check shows that "auto" does not bring them back either.
  EXPECT_TRUE(select_chat_tools(AiChatRequest{.action = AiChatAction::kAgent, .tools = std::vector<AiToolDefinition>{}})
                  .empty());
  EXPECT_TRUE(select_chat_tools(AiChatRequest{.action = AiChatAction::kAgent,
                                              .tools = std::vector<AiToolDefinition>{},
                                              .tool_choice = "auto"})
                  .empty());
  // An "answer" follow-up removes even the front end's own tools, whatever the tool choice and set
  // say.
  EXPECT_TRUE(select_chat_tools(AiChatRequest{.action = AiChatAction::kAgent,
                                              .tools = own,
                                              .tool_choice = "auto",
                                              .followup = "answer",
                                              .tool_set = "read"})
                  .empty());
  // The match is exact: "Answer" is not the follow-up phase, so the agent's usual 24 remain.
  // "None" below behaves the same way beside "none".
  EXPECT_EQ(select_chat_tools(AiChatRequest{.action = AiChatAction::kAgent, .followup = "Answer"}).size(), 24U);
  EXPECT_TRUE(select_chat_tools(AiChatRequest{.action = AiChatAction::kAgent, .tool_choice = "none"}).empty());
  EXPECT_EQ(select_chat_tools(AiChatRequest{.action = AiChatAction::kAgent, .tool_choice = "None"}).size(), 24U);
}

TEST(ToolSelection, ToolSetsListTheirToolsInOrder) {
  EXPECT_EQ(names_of(tools_for_tool_set("repair")),
            (std::vector<std::string>{"search_rows", "describe_table", "run_sql"}));
  EXPECT_EQ(names_of(tools_for_tool_set("DESIGN")),
            (std::vector<std::string>{"schema_search", "search_business_rules", "describe_table", "schema_pending",
                                      "propose_plan"}));
  EXPECT_EQ(tools_for_tool_set("read").size(), 13U);
  EXPECT_EQ(names_of(tools_for_tool_set("read")), names_of(tools_for_tool_set("analyze")));
  EXPECT_EQ(tools_for_tool_set("security").size(), 7U);
  // Unknown names are skipped without an error, and the result follows the order asked for:
  // run_sql comes first here, though the repair set lists it after describe_table.
  EXPECT_EQ(names_of(tool_definitions_by_name({"run_sql", "nope", "describe_table"})),
            (std::vector<std::string>{"run_sql", "describe_table"}));
}

}  // namespace
}  // namespace quorvel::ai
