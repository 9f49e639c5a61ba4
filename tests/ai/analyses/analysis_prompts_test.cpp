// The user texts and prompt fillings of the one-shot analyses. Whole
// request bodies are compared over the binary
// (tests/commands/ai_analyses_commands_integration_test.cpp).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ai/analyses/answer_review.hpp"
#include "ai/analyses/business_definitions.hpp"
#include "ai/analyses/goal_planning.hpp"
#include "ai/analyses/question_expansion.hpp"
#include "ai/analyses/skill_planning.hpp"

namespace quorvel::ai {
namespace analysis_prompts_test {

// Counts matches that do not overlap: after a hit the search resumes past the whole match, so "aa"
// is found once in "aaa". The part must not be empty, because a zero-length step would keep the
// loop at the same position forever.
std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

// Carries its own leading blank line, so the same tail fits after the request lines, after the
// outputs list and after the map.
constexpr std::string_view kClosing = "\n\nPlan the investigation (toolSet + GoalPlan) for the current request.";

// Whole strings are compared, so a changed separator, a stray space or two swapped lines fails the
// case.
TEST(GoalPlanUserText, WritesTheThreadLabelsMapAndRequiredOutputsInOrder) {
  struct Case {
    std::string label;
    PlanGoalRequest request;
    // An absent map and a blank one such as " \n " give the same result, no map paragraph. Other
    // text is trimmed, so "  map  " is written as "map".
    std::optional<std::string> map;
    std::string expected;
  };
  // Of six messages the first and the last three stay, so "two" and "three" are dropped; of four,
  // 1 + 3 covers them all, and the repeated "a" shows that the choice goes by position, not by
  // text. The dimensions {"", "month", " region "} become "month,region". The third output keeps
  // its empty id and meaning, hence "- :  [grain=w1]" with two spaces: one after the colon, one
  // before the bracket.
  const std::vector<Case> cases = {
      {"bare request", {.text = " hola "}, std::nullopt, "Current request: hola" + std::string(kClosing)},
      {"six earlier messages keep the first and the last three; labels trimmed; none still written",
       {.text = "now?",
        .history = {"one", "two", "three", "four", "five", "six"},
        .prior_label = " analyze ",
        .user_intent = " comparison ",
        .complexity = " ",
        .support_mode = " none "},
       "  map  ",
       "Prior turn intent: analyze\nEarlier user: one\nEarlier user: four\nEarlier user: five\nEarlier user: six\n"
       "Current request: now?\nIntentPlan intent: comparison\nIntentPlan supportMode: none\n\nmap" +
           std::string(kClosing)},
      {"four earlier messages all appear, repeats included; a blank map is left out",
       {.text = "x", .history = {"a", "a", "b", "a"}, .support_mode = "strategy"},
       " \n ",
       "Earlier user: a\nEarlier user: a\nEarlier user: b\nEarlier user: a\nCurrent request: x\n"
       "IntentPlan supportMode: strategy" +
           std::string(kClosing)},
      {"required outputs: brackets only with details, parts in order, empty values kept",
       {.text = "x",
        .required_outputs = {{.id = " R1 ",
                              .semantic_meaning = " sales ",
                              .aspect = " level ",
                              .evidence_shape = "series",
                              .dimensions = {"", "month", " region "}},
                             {.id = "R2", .semantic_meaning = "best branch"},
                             {.id = "", .semantic_meaning = "", .grain = "w1", .dimensions = {" "}}}},
       std::nullopt,
       "Current request: x\nRequired outputs (do not collapse):\n- R1: sales [aspect=level shape=series "
       "dimensions=month,region]\n- R2: best branch\n- :  [grain=w1]" +
           std::string(kClosing)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(build_goal_plan_user_text(c.request, c.map), c.expected);
  }
}

// The map is wanted when both values have text after trimming and the support mode is not "none".
// Case matters in that comparison: "None" still asks for the map, while " none " does not.
TEST(GoalPlanUserText, AsksForTheMapOnlyForDecisionSupportOnAConnection) {
  struct Case {
    std::optional<std::string> support_mode;
    std::optional<std::string> connection_id;
    bool wanted;
  };
  for (const Case& c : std::initializer_list<Case>{{"strategy", "c1", true},
                                                   {" planning ", " c1 ", true},
                                                   {"None", "c1", true},
                                                   {"none", "c1", false},
                                                   {" none ", "c1", false},
                                                   {"strategy", " ", false},
                                                   {"strategy", std::nullopt, false},
                                                   {std::nullopt, "c1", false},
                                                   {"", "c1", false}}) {
    // The last two rows differ only in an absent versus an empty support mode, so the trace has to
    // tell the two apart.
    SCOPED_TRACE(c.support_mode.value_or("<absent>") + " / " + c.connection_id.value_or("<absent>"));
    EXPECT_EQ(goal_plan_wants_business_map(
                  PlanGoalRequest{.support_mode = c.support_mode, .connection_id = c.connection_id}),
              c.wanted);
  }
}

// An empty context keeps its label and the space after the colon, where the goal plan text leaves
// a blank field's line out. Trimming touches only the ends: " a\nb " keeps its inner line break.
TEST(SkillPlanUserText, AlwaysWritesTheThreeTrimmedLines) {
  EXPECT_EQ(build_skill_plan_user_text({.text = " top products "}),
            "Current request: top products\nIntentPlan context: \nGoalPlan context: \n\n"
            "Select SkillPlan for analytical reasoning.");
  EXPECT_EQ(build_skill_plan_user_text({.text = "why", .intent_context = " a\nb ", .goal_context = "R1"}),
            "Current request: why\nIntentPlan context: a\nb\nGoalPlan context: R1\n\n"
            "Select SkillPlan for analytical reasoning.");
}

TEST(AnalysisPrompts, NameTheLanguageAndDialectInEveryPlace) {
  struct Case {
    std::string label;
    std::string prompt;
    std::string_view name;
    // An exact count, not a minimum: a prompt edit that adds or removes a mention fails here until
    // this number is updated.
    std::size_t places;
  };
  const std::vector<Case> cases = {
      {"goal planning", goal_planning_prompt("English"), "English", 1},
      {"answer review", answer_review_prompt("Spanish"), "Spanish", 3},
      {"definitions", business_definitions_prompt("English", "SQL Server"), "English", 8},
      {"definitions' dialect", business_definitions_prompt("English", "SQL Server"), "SQL Server", 1},
      {"expansion", question_expansion_prompt("Spanish"), "Spanish", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(occurrences(c.prompt, c.name), c.places);
    // Both slot names are looked for in each prompt, also in those that take no dialect, so a slot
    // pasted into the wrong prompt shows up.
    EXPECT_EQ(c.prompt.find("{language}"), std::string::npos);
    EXPECT_EQ(c.prompt.find("{dialect}"), std::string::npos);
  }
  // The column the definitions' SQL names is the same in every language.
  EXPECT_NE(business_definitions_prompt("English", "SQL").find("one column named valor"), std::string::npos);
  EXPECT_NE(business_definitions_prompt("Spanish", "SQL").find("one column named valor"), std::string::npos);
  // A dialect that reads like a slot stays text.
  EXPECT_EQ(occurrences(business_definitions_prompt("English", "{language}"), "{language}"), 1u);
}

// A dialect made only of spaces, tabs or line breaks counts as empty and becomes "SQL". Otherwise
// only the ends are trimmed, so the inner space of "SQL Server" stays.
TEST(AnalysisPrompts, TheDefinitionsDialectDefaultsToSql) {
  for (const auto& [sent, named] : std::vector<std::pair<std::string, std::string>>{
           {"", "SQL"}, {" \t\r\n", "SQL"}, {" PostgreSQL\t", "PostgreSQL"}, {"SQL Server", "SQL Server"}}) {
    SCOPED_TRACE(sent);
    EXPECT_EQ(definitions_dialect(sent), named);
  }
}

}  // namespace analysis_prompts_test
}  // namespace quorvel::ai
