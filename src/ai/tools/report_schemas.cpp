/*
 * Builds three report shapes as JSON Schema trees and chooses which of them a chat request calls
 * for. Small node helpers are nested from the inside out: leaf objects first, then the arrays and
 * objects that hold them. Objects made here require all their properties and forbid others, so the
 * model cannot leave a field out. The keys keep the order in which they are inserted, and no state
 * is kept between calls.
 */
#include "ai/tools/report_schemas.hpp"

#include <utility>

#include "ai/chat/chat_request.hpp"
#include "core/json.hpp"

namespace quorvel::ai {
namespace {

using core::Json;

// nlohmann::json reads a braced list of two-item lists that each start with a string as an object,
// so this is {"type":"string"} and not an array.
Json string_node() { return Json{{"type", "string"}}; }

Json array_node(Json items) {
  Json node{{"type", "array"}};
  node["items"] = std::move(items);
  return node;
}

// An object node whose properties are all required, in the given order.
Json object_node(std::vector<std::pair<std::string_view, Json>> properties) {
  Json node{{"type", "object"}};
  Json members = Json::object();
  std::vector<std::string_view> names;
  for (auto& [name, schema] : properties) {
    members[std::string(name)] = std::move(schema);
    names.push_back(name);
  }
  node["properties"] = std::move(members);
  node["required"] = json_string_array(names);
  node["additionalProperties"] = false;
  return node;
}

// An object node of string properties only.
Json string_object(std::initializer_list<std::string_view> names) {
  // The names are kept as views until object_node copies them, so they must outlive the call;
  // string literals do.
  std::vector<std::pair<std::string_view, Json>> properties;
  for (std::string_view name : names) properties.emplace_back(name, string_node());
  return object_node(std::move(properties));
}

}  // namespace

AnswerResponseMode answer_response_mode(const AiChatRequest& request) {
  if (!request.followup || *request.followup != "answer") return AnswerResponseMode::kNone;
  // The order of the tests is the rule. A request with both response_summary and response_json
  // gets the summary, and response_developer without response_json falls through to kNone.
  if (request.response_summary) return AnswerResponseMode::kExecutiveSummary;
  if (request.response_json && request.response_developer) return AnswerResponseMode::kDeveloperReport;
  if (request.response_json) return AnswerResponseMode::kExecutiveBrief;
  return AnswerResponseMode::kNone;
}

Json json_string_array(const std::vector<std::string_view>& texts) {
  // Starting from an explicit array makes an empty list come out as [] instead of null. Each view
  // is copied into a string owned by the result.
  Json array = Json::array();
  for (std::string_view text : texts) array.push_back(std::string(text));
  return array;
}

// Leaves are strings throughout, so even figures such as a kpi's "value" travel as text. The key
// lists are repeated in executive_brief_orders of response_schema.cpp: a key added, removed or
// renamed here has to change there too, or its place in the property order is lost.
Json executive_brief_schema() {
  Json kpi = string_object({"value", "label", "note", "sourceQueryId"});
  Json visual =
      string_object({"sourceQueryId", "kind", "highlight", "measure", "baseline", "measureLabel", "columnLabels"});
  // Each local node is moved into its parent and left null by that, so it can be used once.
  // "visual" is required like the rest, which means that a section without a chart still has to
  // send the object.
  Json section = object_node({{"requirementId", string_node()},
                              {"title", string_node()},
                              {"takeaway", string_node()},
                              {"body", string_node()},
                              {"visual", std::move(visual)}});
  Json factor = string_object({"label", "value", "kind", "sourceQueryId"});
  Json sizing = object_node({{"unit", string_node()}, {"factors", array_node(std::move(factor))}});
  Json recommendation = object_node({{"action", string_node()},
                                     {"how", string_node()},
                                     {"why", string_node()},
                                     {"sizing", std::move(sizing)},
                                     {"risk", string_node()},
                                     {"test", string_node()},
                                     {"horizon", string_node()},
                                     {"metric", string_node()},
                                     {"target", string_node()},
                                     {"impact", string_node()},
                                     {"effort", string_node()},
                                     {"confidence", string_node()},
                                     {"sourceQueryId", string_node()}});
  return object_node({{"title", string_node()},
                      {"verdict", string_node()},
                      {"summary", string_node()},
                      {"kpis", array_node(std::move(kpi))},
                      {"sections", array_node(std::move(section))},
                      {"recommendations", array_node(std::move(recommendation))},
                      {"conclusion", string_node()},
                      {"nextQuestions", array_node(string_node())}});
}

// The keys are mirrored in developer_report_orders, with the same duty to change both. "steps",
// "caveats" and "nextQuestions" are plain string lists; an empty list satisfies the schema, as no
// minimum length is set.
Json developer_report_schema() {
  Json kpi = string_object({"value", "label", "sourceQueryId"});
  Json query = object_node({{"sourceQueryId", string_node()},
                            {"title", string_node()},
                            {"steps", array_node(string_node())},
                            {"criteria", string_node()},
                            {"performance", string_node()},
                            {"reading", string_node()}});
  Json variant = string_object({"label", "change", "sql"});
  return object_node({{"title", string_node()},
                      {"summary", string_node()},
                      {"kpis", array_node(std::move(kpi))},
                      {"queries", array_node(std::move(query))},
                      {"variants", array_node(std::move(variant))},
                      {"caveats", array_node(string_node())},
                      {"nextQuestions", array_node(string_node())}});
}

Json executive_summary_schema() {
  // A function instead of a node, because the same shape is needed for "takeaways" and "watchNext"
  // and each call gives a fresh one to move from.
  const auto takeaway = [] {
    return object_node({{"text", string_node()}, {"evidenceIds", array_node(string_node())}});
  };
  return object_node({{"title", string_node()},
                      {"period", string_node()},
                      {"metricIds", array_node(string_node())},
                      {"takeaways", array_node(takeaway())},
                      {"watchNext", array_node(takeaway())},
                      {"chartIds", array_node(string_node())}});
}

}  // namespace quorvel::ai
