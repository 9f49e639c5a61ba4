/*
 * Checks the investigation control text and when it applies. The whole text is pinned by its
 * golden file and line count, and flags then remove single lines from it. A separate predicate
 * decides from the request's control_tools and followup whether the text is in force.
 */
#include "ai/prompt/investigation_control.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "ai/chat/chat_request.hpp"
#include "ai/prompt/prompt_golden.hpp"

namespace quorvel::ai {
// Named after the file: a unity build compiles the program's test files
// together, where helpers of the same name would collide.
namespace investigation_control_test {

std::size_t line_count(std::string_view text) { return std::count(text.begin(), text.end(), '\n') + 1; }

TEST(InvestigationControl, TheWholeTextMatchesTheReviewedText) {
  EXPECT_EQ(kInvestigationControlText, prompt_golden_text("investigation_control.txt"));
  EXPECT_EQ(line_count(kInvestigationControlText), 53U);
  EXPECT_TRUE(kInvestigationControlText.starts_with(kInvestigationControlMarker));
  // With no flags the function must return the constant unchanged.
  EXPECT_EQ(investigation_control_text({}), kInvestigationControlText);
}

TEST(InvestigationControl, FlagsDropTheirLineOnlyWhenWrittenExactly) {
  struct Case {
    std::vector<std::string> flags;
    std::size_t lines;
    bool has_formula;
    bool has_measures;
  };
  // Each recognised flag removes one of the 53 lines, so one leaves 52 and both leave 51, in
  // whichever order they come. A leading space, capitals or an unknown name removes nothing.
  for (const Case& c : std::initializer_list<Case>{
           {{"no_formula"}, 52, false, true},
           {{"no_metrics"}, 52, true, false},
           {{"no_metrics", "no_formula"}, 51, false, false},
           {{" no_formula", "NO_METRICS", "no_analyst"}, 53, true, true},
       }) {
    SCOPED_TRACE(::testing::PrintToString(c.flags));
    const std::string text = investigation_control_text(c.flags);
    EXPECT_EQ(line_count(text), c.lines);
    // The leading line feed and dash tie the match to the start of a list item, so the same words
    // inside another line would not count.
    EXPECT_EQ(text.find("\n- Before a ratio, share, margin") != std::string::npos, c.has_formula);
    EXPECT_EQ(text.find("\n- Measures are defined once") != std::string::npos, c.has_measures);
    // Removing a line must take its line feed along, even at the end of the text.
    EXPECT_FALSE(text.ends_with("\n"));
  }
}

TEST(InvestigationControl, AppliesUnderControlToolsOutsideTheExactAnswerPhase) {
  struct Case {
    bool control;
    std::optional<std::string> followup;
    bool active;
  };
  // Only the exact string "answer" switches the text off; "Answer" and "answer " leave it active.
  // Without control_tools it is inactive for each followup tried.
  for (const Case& c : std::initializer_list<Case>{{true, std::nullopt, true},
                                                   {true, "tools", true},
                                                   {true, "answer", false},
                                                   {true, "Answer", true},
                                                   {true, "answer ", true},
                                                   {false, std::nullopt, false},
                                                   {false, "tools", false}}) {
    SCOPED_TRACE(c.followup.value_or("(none)"));
    EXPECT_EQ(investigation_control_active(AiChatRequest{.followup = c.followup, .control_tools = c.control}),
              c.active);
  }
}

}  // namespace investigation_control_test
}  // namespace quorvel::ai
