/*
 * Turns a chat request into the response settings of one round. The report mode is worked out once
 * and then decides the schema, the JSON answer, part of the thinking choice and the output limit.
 * For Gemini the schema is cleaned as text, parsed again and given its property orders; the other
 * public function returns the same schema untouched. The order tables have to match the keys that
 * the schema builders use.
 */
#include "ai/tools/response_schema.hpp"

#include <string_view>
#include <utility>
#include <vector>

#include "ai/chat/chat_request.hpp"
#include "ai/tools/report_schemas.hpp"
#include "core/json.hpp"

namespace quorvel::ai {
namespace {

using core::Json;

// The first limit serves reports and also plain answer rounds that are not on minimal thinking;
// the second serves "tools" rounds. Other rounds keep the default of GeminiGenerationOptions.
constexpr std::uint32_t kReportTokenLimit = 16384;
constexpr std::uint32_t kToolRoundTokenLimit = 6144;

// The path walks the schema document, not the answer: "properties" and a key step into an object's
// member, "items" steps into an array's element. So {"properties","kpis","items"} leads to the
// schema of one kpi, and an empty path is the root.
struct PropertyOrder {
  std::vector<std::string_view> path;  // keys from the root to the object
  std::vector<std::string_view> order;
};

const std::vector<PropertyOrder>& executive_brief_orders() {
  // Built on the first call and shared afterwards; the views point at string literals, so they
  // stay valid for the whole run.
  static const std::vector<PropertyOrder> orders = {
      {{}, {"title", "verdict", "summary", "kpis", "sections", "recommendations", "conclusion", "nextQuestions"}},
      {{"properties", "kpis", "items"}, {"value", "label", "note", "sourceQueryId"}},
      {{"properties", "sections", "items"}, {"requirementId", "title", "takeaway", "body", "visual"}},
      {{"properties", "sections", "items", "properties", "visual"},
       {"sourceQueryId", "kind", "highlight", "measure", "baseline", "measureLabel", "columnLabels"}},
      {{"properties", "recommendations", "items"},
       {"action", "how", "why", "sizing", "risk", "test", "horizon", "metric", "target", "impact", "effort",
        "confidence", "sourceQueryId"}},
      {{"properties", "recommendations", "items", "properties", "sizing"}, {"unit", "factors"}},
      {{"properties", "recommendations", "items", "properties", "sizing", "properties", "factors", "items"},
       {"label", "value", "kind", "sourceQueryId"}},
  };
  return orders;
}

const std::vector<PropertyOrder>& developer_report_orders() {
  static const std::vector<PropertyOrder> orders = {
      {{}, {"title", "summary", "kpis", "queries", "variants", "caveats", "nextQuestions"}},
      {{"properties", "kpis", "items"}, {"value", "label", "sourceQueryId"}},
      {{"properties", "queries", "items"}, {"sourceQueryId", "title", "steps", "criteria", "performance", "reading"}},
      {{"properties", "variants", "items"}, {"label", "change", "sql"}},
  };
  return orders;
}

// Writes each "propertyOrdering" at the object its path names; a path that
// does not lead to an object is skipped (the built schemas hold them all).
void write_property_orders(Json& schema, const std::vector<PropertyOrder>& orders) {
  for (const PropertyOrder& entry : orders) {
    Json* node = &schema;
    for (std::string_view key : entry.path) {
      // The test comes before the subscript because operator[] on a non-const object would insert
      // a missing key with a null value and so change the schema.
      if (!node->is_object() || !node->contains(key)) {
        node = nullptr;
        break;
      }
      node = &(*node)[std::string(key)];
    }
    if (node != nullptr && node->is_object()) (*node)["propertyOrdering"] = json_string_array(entry.order);
  }
}

std::optional<Json> report_schema(AnswerResponseMode mode) {
  // There is no default label, so a compiler that checks enum switches can point out a mode added
  // without a schema.
  switch (mode) {
    case AnswerResponseMode::kExecutiveBrief:
      return executive_brief_schema();
    case AnswerResponseMode::kDeveloperReport:
      return developer_report_schema();
    case AnswerResponseMode::kExecutiveSummary:
      return executive_summary_schema();
    case AnswerResponseMode::kNone:
      break;
  }
  return std::nullopt;
}

// The cleaning works on text, hence the dump and the parse around it. The orders are added
// afterwards, so sanitize_gemini_schema never sees "propertyOrdering". The executive summary has
// no order table and passes through with the cleaning alone.
core::RawJson gemini_report_schema(AnswerResponseMode mode, const Json& schema) {
  Json cleaned = core::parse_json(sanitize_gemini_schema(core::RawJson{schema.dump()}).text);
  if (mode == AnswerResponseMode::kExecutiveBrief) write_property_orders(cleaned, executive_brief_orders());
  if (mode == AnswerResponseMode::kDeveloperReport) write_property_orders(cleaned, developer_report_orders());
  return core::RawJson{cleaned.dump()};
}

}  // namespace

GeminiGenerationOptions select_response_schema(const AiChatRequest& request) {
  const AnswerResponseMode mode = answer_response_mode(request);
  const bool report = mode != AnswerResponseMode::kNone;
  const bool answer_phase = request.followup && *request.followup == "answer";
  const std::optional<std::string>& thinking = request.thinking;
  // An unset `thinking` matches no value, so the tests below treat it as a case of its own.
  const auto thinking_is = [&](std::string_view value) { return thinking && *thinking == value; };

  GeminiGenerationOptions options{.hide_thoughts = request.hide_thoughts};
  // The chat's "off" is the least thinking the model allows, and so is its
  // "minimal" outside a report; inside one "minimal" is a level more.
  options.minimal_thinking =
      thinking_is("off") || (!report && thinking_is("minimal")) || (!report && answer_phase && !thinking);
  options.low_thinking = report && thinking_is("minimal");
  if (thinking_is("low") || thinking_is("medium") || thinking_is("high")) options.thinking_level = *thinking;
  // A plain answer round with "high" gets 16384, the same round with "off" or no value keeps the
  // default limit, and a "tools" round gets 6144 whatever its thinking. A report gets 16384 even
  // with "off".
  if (report || (answer_phase && !options.minimal_thinking)) {
    options.max_output_tokens = kReportTokenLimit;
  } else if (request.followup && *request.followup == "tools") {
    options.max_output_tokens = kToolRoundTokenLimit;
  }
  options.json_response = report;
  // Holds a schema exactly when `report` is true, so json_response and response_schema are set
  // together.
  if (const auto schema = report_schema(mode)) options.response_schema = gemini_report_schema(mode, *schema);
  return options;
}

std::optional<core::RawJson> answer_response_schema(const AiChatRequest& request) {
  const auto schema = report_schema(answer_response_mode(request));
  if (!schema) return std::nullopt;
  return core::RawJson{schema->dump()};
}

}  // namespace quorvel::ai
