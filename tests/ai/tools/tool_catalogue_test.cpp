/*
 * Pins the tool definitions offered to the model: how many there are, what they are called and the
 * exact JSON text of their parameters. Most tests look a tool up by name in a freshly built list
 * and then compare its schema, either as raw text or parsed. Raw text also shows key order and
 * surplus keys; parsing makes it easy to reach nested parts. The helpers for lookup and for
 * building object schemas are tested at the end.
 */
#include "ai/tools/tool_catalogue.hpp"

#include <gtest/gtest.h>

#include <set>

#include "core/json.hpp"

namespace quorvel::ai {
namespace {

std::string parameters_of(std::string_view name) {
  // The list is a temporary that is gone after this statement, so the lookup has to return a copy
  // and not a pointer into the list. An unknown name gives "(missing)", which then shows in the
  // failed comparison.
  const auto tool = find_tool_definition(agent_tool_definitions(), name);
  return tool ? tool->parameters.text : "(missing)";
}

TEST(ToolCatalogue, DescribeTableSendsItsExactSchema) {
  EXPECT_EQ(
      parameters_of("describe_table"),
      R"({"type":"object","properties":{"schema":{"type":"string"},"table":{"type":"string"}},"required":["schema","table"]})");
}

TEST(ToolCatalogue, ToolsWithoutArgumentsSendAnEmptyObjectAndNoRequiredList) {
  for (std::string_view name :
       {"schema_pending", "security_context", "list_principals", "server_overview", "list_server_metrics"}) {
    SCOPED_TRACE(name);
    // The required key is absent altogether rather than present with an empty list.
    EXPECT_EQ(parameters_of(name), R"({"type":"object","properties":{}})");
  }
}

TEST(ToolCatalogue, Has25AgentAnd6InvestigationToolsWithDistinctNames) {
  const auto agent = agent_tool_definitions();
  const auto investigation = investigation_tool_definitions();
  ASSERT_EQ(agent.size(), 25U);
  ASSERT_EQ(investigation.size(), 6U);
  std::set<std::string> names;
  for (const auto& tool : agent) names.insert(tool.name);
  for (const auto& tool : investigation) names.insert(tool.name);
  // A set drops duplicates, so 25 + 6 = 31 names are left only if no name repeats within a list or
  // across the two.
  EXPECT_EQ(names.size(), 31U);
  EXPECT_EQ(agent.front().name, "db_discovery");
  EXPECT_EQ(agent.back().name, "list_server_metrics");
  std::vector<std::string> investigation_names;
  for (const auto& tool : investigation) investigation_names.push_back(tool.name);
  EXPECT_EQ(investigation_names,
            (std::vector<std::string>{"finish_investigation", "record_analysis", "ask_user", "remember_business_fact",
                                      "settle_counting_rule", "settle_metric"}));
}

TEST(ToolCatalogue, NestedSchemasKeepTheirOrderEnumsAndRequiredLists) {
  const core::Json run_sql = core::parse_json(parameters_of("run_sql"));
  const core::Json& population = run_sql["properties"]["population"];
  EXPECT_EQ(population["type"], "object");
  EXPECT_EQ(population["description"], "What this statement measures, before it runs.");
  std::vector<std::string> keys;
  // Collects the keys as the parsed object yields them. The expected order is not alphabetical, so
  // the parser has to keep the order of the text.
  for (const auto& [key, value] : population["properties"].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"counts", "period", "excludes", "grain", "formula"}));
  // The fields of population are optional as a group: none is required, and run_sql itself asks
  // only for sql.
  EXPECT_FALSE(population.contains("required"));
  EXPECT_EQ(run_sql["required"], core::parse_json(R"(["sql"])"));

  const core::Json plan = core::parse_json(parameters_of("propose_plan"));
  const core::Json& step = plan["properties"]["steps"]["items"];
  EXPECT_EQ(step["properties"]["risk"]["enum"], core::parse_json(R"(["low","medium","high"])"));
  EXPECT_EQ(step["required"], core::parse_json(R"(["title","detail","sql_hint"])"));

  const auto settle = find_tool_definition(investigation_tool_definitions(), "settle_metric");
  // Stops the test here if the tool is not found, since the next check reads through the optional.
  ASSERT_TRUE(settle);
  EXPECT_EQ(core::parse_json(settle->parameters.text)["properties"]["name"]["description"],
            "The measure in the user's language and the business's words (\"ventas\", \"costo de comida\").");
  EXPECT_EQ(parameters_of("describe_table").find("additionalProperties"), std::string::npos);
}

TEST(ToolCatalogue, FindingIsExactAndGivesACopy) {
  const auto tools = agent_tool_definitions();
  // Lookup neither folds case nor trims, so a capital letter or a trailing space finds nothing.
  EXPECT_FALSE(find_tool_definition(tools, "Describe_Table"));
  EXPECT_FALSE(find_tool_definition(tools, "describe_table "));
  EXPECT_TRUE(string_list_contains({"no_formula"}, "no_formula"));
  EXPECT_FALSE(string_list_contains({"no_formula"}, "No_formula"));
}

TEST(ToolCatalogue, ObjectSchemaLeavesOutAnEmptyRequiredList) {
  // Null properties become an empty object, and the empty list of names leaves the key out. The
  // tools without arguments above have this same text.
  EXPECT_EQ(object_schema(nullptr, {}).dump(), R"({"type":"object","properties":{}})");
  // Properties are passed through as given; the value 1 is no schema, but it is neither checked
  // nor changed.
  EXPECT_EQ(object_schema(core::Json{{"a", 1}}, {"a"}).dump(),
            R"({"type":"object","properties":{"a":1},"required":["a"]})");
}

}  // namespace
}  // namespace quorvel::ai
