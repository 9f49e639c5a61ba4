/*
 * Checks how a chat request decides the form of the model's reply: which JSON schema it must
 * follow, how much thinking is allowed and how many tokens it may use. The followup phase and the
 * response flags first select a report mode, and the mode selects the schema. From there two forms
 * are tested: the plain report schema, and one for Gemini with some keys removed and a property
 * order added. The last tests look at the plain schemas themselves, on which both forms rest.
 */
#include "ai/tools/response_schema.hpp"

#include <gtest/gtest.h>

#include "ai/chat/chat_request.hpp"
#include "ai/tools/report_schemas.hpp"
#include "core/json.hpp"

namespace quorvel::ai {
namespace {

// The first argument is the phase, "answer" or "tools"; no value stands for a regular turn. The
// three flags default to false, so a test names only what it switches on.
AiChatRequest round(std::optional<std::string> followup, std::optional<std::string> thinking, bool json = false,
                    bool summary = false, bool developer = false) {
  return AiChatRequest{.followup = std::move(followup),
                       .thinking = std::move(thinking),
                       .response_json = json,
                       .response_summary = summary,
                       .response_developer = developer};
}

TEST(ResponseSchema, ThinkingAndTokenLimits) {
  struct Case {
    std::string_view label;
    AiChatRequest request;
    bool schema;
    // Compared with options.minimal_thinking, which is set where thinking is turned off.
    bool off;
    // Compared with options.low_thinking, not with minimal_thinking. It is true only for a report
    // round that asks for "minimal".
    bool minimal;
    std::optional<std::string> level;
    std::optional<std::uint32_t> tokens;
  };
  // Tools rounds get 6144 tokens. Answer rounds get 16384 if they have a schema or a thinking
  // level, and otherwise no limit, like regular turns. Leaving thinking unset turns it off only
  // for an answer without a schema. "minimal" stays minimal for a report but becomes off in the
  // other rounds shown.
  for (const Case& c : std::initializer_list<Case>{
           {"brief without thinking", round("answer", std::nullopt, true), true, false, false, std::nullopt, 16384},
           {"markdown answer without thinking", round("answer", std::nullopt), false, true, false, std::nullopt,
            std::nullopt},
           {"markdown answer, medium", round("answer", "medium"), false, false, false, "medium", 16384},
           {"report, minimal", round("answer", "minimal", true), true, false, true, std::nullopt, 16384},
           {"answer without report, minimal", round("answer", "minimal"), false, true, false, std::nullopt,
            std::nullopt},
           {"tools round, minimal", round("tools", "minimal"), false, true, false, std::nullopt, 6144},
           {"report, off", round("answer", "off", false, true), true, true, false, std::nullopt, 16384},
           {"tools round, high", round("tools", "high"), false, false, false, "high", 6144},
           {"regular turn", round(std::nullopt, "low"), false, false, false, "low", std::nullopt},
           {"High is not a level", round(std::nullopt, "High"), false, false, false, std::nullopt, std::nullopt},
           {"summary outside the answer phase", round("tools", std::nullopt, true, true), false, false, false,
            std::nullopt, 6144},
           {"developer alone", round("answer", "low", false, false, true), false, false, false, "low", 16384},
       }) {
    SCOPED_TRACE(c.label);
    const GeminiGenerationOptions options = select_response_schema(c.request);
    EXPECT_EQ(options.response_schema.has_value(), c.schema);
    // The JSON flag must go together with the schema, so one column checks both, and also the
    // plain schema at the end of the loop.
    EXPECT_EQ(options.json_response, c.schema);
    EXPECT_EQ(options.minimal_thinking, c.off);
    EXPECT_EQ(options.low_thinking, c.minimal);
    EXPECT_EQ(options.thinking_level, c.level);
    EXPECT_EQ(options.max_output_tokens, c.tokens);
    EXPECT_EQ(answer_response_schema(c.request).has_value(), c.schema);
  }
}

TEST(ResponseSchema, GeminiBriefIsCleanedAndOrderedAtEveryObject) {
  const core::Json schema =
      core::parse_json(select_response_schema(round("answer", std::nullopt, true)).response_schema->text);
  // Searching the dumped text covers all levels at once, where a lookup by key would cover a
  // single object.
  EXPECT_EQ(schema.dump().find("additionalProperties"), std::string::npos);
  // A node without the list gives a null value here, which matches none of the expected lists, so
  // a missing order shows up as a plain mismatch.
  const auto ordering = [](const core::Json& node) { return node.value("propertyOrdering", core::Json()).dump(); };
  EXPECT_EQ(ordering(schema),
            R"(["title","verdict","summary","kpis","sections","recommendations","conclusion","nextQuestions"])");
  // Objects inside array items and nested objects need their own order, so the checks go down from
  // the root through recommendations, sizing and factors.
  const core::Json& recommendation = schema["properties"]["recommendations"]["items"];
  EXPECT_EQ(ordering(recommendation["properties"]["sizing"]), R"(["unit","factors"])");
  EXPECT_EQ(ordering(recommendation["properties"]["sizing"]["properties"]["factors"]["items"]),
            R"(["label","value","kind","sourceQueryId"])");
  EXPECT_EQ(ordering(schema["properties"]["sections"]["items"]["properties"]["visual"]),
            R"(["sourceQueryId","kind","highlight","measure","baseline","measureLabel","columnLabels"])");
  // Every ordering equals its object's required list.
  EXPECT_EQ(ordering(recommendation), recommendation["required"].dump());
}

TEST(ResponseSchema, TheDeveloperReportIsOrderedAndTheSummaryIsNot) {
  // The flags are json on, summary off, developer on. Developer mode has its own schema, but it is
  // cleaned and ordered like the brief, also inside the query items.
  const core::Json developer =
      core::parse_json(select_response_schema(round("answer", std::nullopt, true, false, true)).response_schema->text);
  EXPECT_EQ(developer["propertyOrdering"].dump(),
            R"(["title","summary","kpis","queries","variants","caveats","nextQuestions"])");
  EXPECT_EQ(developer["properties"]["queries"]["items"]["propertyOrdering"].dump(),
            R"(["sourceQueryId","title","steps","criteria","performance","reading"])");
  // With json and summary both on, the summary wins. Its schema loses additionalProperties like
  // the others but gets no order.
  const std::string summary = select_response_schema(round("answer", std::nullopt, true, true)).response_schema->text;
  EXPECT_EQ(summary.find("propertyOrdering"), std::string::npos);
  EXPECT_EQ(summary.find("additionalProperties"), std::string::npos);
}

TEST(ResponseSchema, TheOpenAiSchemaIsThePlainReport) {
  // The text must equal the builder's dump byte for byte, so this path keeps additionalProperties,
  // which the Gemini form removes.
  EXPECT_EQ(answer_response_schema(round("answer", std::nullopt, true))->text, executive_brief_schema().dump());
  EXPECT_EQ(answer_response_schema(round("answer", std::nullopt, false, true))->text,
            executive_summary_schema().dump());
  // The trailing space makes this a different phase: the value is compared as it is, without
  // trimming.
  EXPECT_FALSE(answer_response_schema(round("answer ", std::nullopt, true)));
}

TEST(ReportSchemas, AnswerModeNeedsTheExactAnswerPhase) {
  // Every flag is on, yet the capital A alone is enough to give no mode.
  EXPECT_EQ(answer_response_mode(round("Answer", std::nullopt, true, true, true)), AnswerResponseMode::kNone);
  EXPECT_EQ(answer_response_mode(round("answer", std::nullopt, false, true)), AnswerResponseMode::kExecutiveSummary);
  // The modes have a fixed rank when several flags are set: summary first, then developer, then
  // brief. Summary works without the json flag; developer needs it, as the last check shows.
  EXPECT_EQ(answer_response_mode(round("answer", std::nullopt, true, true, true)),
            AnswerResponseMode::kExecutiveSummary);
  EXPECT_EQ(answer_response_mode(round("answer", std::nullopt, true, false, true)),
            AnswerResponseMode::kDeveloperReport);
  EXPECT_EQ(answer_response_mode(round("answer", std::nullopt, true)), AnswerResponseMode::kExecutiveBrief);
  EXPECT_EQ(answer_response_mode(round("answer", std::nullopt, false, false, true)), AnswerResponseMode::kNone);
}

TEST(ReportSchemas, TheBriefsRequiredListsFromTheRootDown) {
  const core::Json brief = executive_brief_schema();
  // Two separate builds must give the same text, since other tests compare schemas as dumped
  // strings.
  EXPECT_EQ(brief.dump(), executive_brief_schema().dump());
  const core::Json& recommendation = brief["properties"]["recommendations"]["items"];
  struct Case {
    // Points into the brief built above, which therefore has to live as long as the table.
    const core::Json* node;
    std::size_t required;
  };
  for (const Case& c : std::initializer_list<Case>{
           {&brief, 8},
           {&brief["properties"]["kpis"]["items"], 4},
           {&brief["properties"]["sections"]["items"], 5},
           {&brief["properties"]["sections"]["items"]["properties"]["visual"], 7},
           {&recommendation, 13},
           {&recommendation["properties"]["sizing"], 2},
           {&recommendation["properties"]["sizing"]["properties"]["factors"]["items"], 4},
       }) {
    EXPECT_EQ((*c.node)["required"].size(), c.required);
    // Checked at each listed object, not only at the root, because the rule applies to one object
    // level at a time.
    EXPECT_EQ((*c.node)["additionalProperties"], false);
  }
  // A single string in spite of the plural name, not an array of strings.
  EXPECT_EQ(brief["properties"]["sections"]["items"]["properties"]["visual"]["properties"]["columnLabels"].dump(),
            R"({"type":"string"})");
  // Comparing dumped text also fixes the order of the keys, which a comparison of parsed values
  // might not.
  EXPECT_EQ(
      executive_summary_schema()["properties"]["takeaways"]["items"].dump(),
      R"({"type":"object","properties":{"text":{"type":"string"},"evidenceIds":{"type":"array","items":{"type":"string"}}},"required":["text","evidenceIds"],"additionalProperties":false})");
  // No names must give an empty array, not null.
  EXPECT_EQ(json_string_array({}).dump(), "[]");
  EXPECT_EQ(json_string_array({"a", "b", "c"}).dump(), R"(["a","b","c"])");
}

}  // namespace
}  // namespace quorvel::ai
