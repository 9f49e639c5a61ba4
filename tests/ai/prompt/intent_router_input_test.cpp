/*
 * Checks the text given to the intent router and the prompts that go with it. The input puts the
 * prior intent first, then a bounded selection of earlier user texts, and the current request
 * last. The plan prompt is checked for complete substitution of the language name, the router
 * prompt against its golden file.
 */
#include "ai/prompt/intent_router_input.hpp"

#include <gtest/gtest.h>

#include "ai/prompt/intent_prompts.hpp"
#include "ai/prompt/prompt_golden.hpp"

namespace quorvel::ai {
namespace {

TEST(BuildIntentRouterInput, KeepsTheOpeningAndTheLatestEarlierTextsWithoutRepeats) {
  struct Case {
    std::string name;
    std::vector<std::string> earlier;
    std::optional<std::string> label;
    std::string expected;
  };
  // Blank texts, a non-breaking space included, are dropped first; up to four remaining texts are
  // all kept, even repeats. With more, the opening and the latest three are taken: A B C D E loses
  // B. In A B C D A the latest three are C D A, and the last A is skipped as a repeat of the
  // opening, without B taking its place.
  for (const Case& c : std::vector<Case>{
           {"nothing earlier", {}, std::nullopt, "Current request: now"},
           {"blank label", {}, std::string(" \t"), "Current request: now"},
           {"label trimmed", {}, std::string(" read\n"), "Prior turn intent: read\nCurrent request: now"},
           {"five texts", {"A", "B", "C", "D", "E"}, std::nullopt,
            "Earlier user: A\nEarlier user: C\nEarlier user: D\nEarlier user: E\nCurrent request: now"},
           {"repeat of the opening skipped", {"A", "B", "C", "D", "A"}, std::nullopt,
            "Earlier user: A\nEarlier user: C\nEarlier user: D\nCurrent request: now"},
           {"four texts kept with repeats", {"A", "A", "B", "C"}, std::nullopt,
            "Earlier user: A\nEarlier user: A\nEarlier user: B\nEarlier user: C\nCurrent request: now"},
           {"blank texts dropped before counting", {" A ", "", "B", "\u00a0", "C", "  ", "D"}, std::string("analyze"),
            "Prior turn intent: analyze\nEarlier user: A\nEarlier user: B\nEarlier user: C\nEarlier user: D\n"
            "Current request: now"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build_intent_router_input("  now ", c.earlier, c.label), c.expected);
  }
  // A blank request still gets its line, ending in the space after the colon.
  EXPECT_EQ(build_intent_router_input(" ", {}, std::nullopt), "Current request: ");
}

TEST(IntentPrompts, ThePlanPromptTakesTheLanguageNameInItsFourPlaces) {
  const std::string english = intent_plan_prompt("English");
  std::size_t count = 0;
  // Counts occurrences by resuming the search one character after each hit.
  for (std::size_t at = english.find("English"); at != std::string::npos; at = english.find("English", at + 1)) ++count;
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(english.find("{language}"), std::string::npos);
  // The match runs into the JSON schema to show that its literal braces survive the substitution.
  EXPECT_TRUE(english.starts_with("You classify a database assistant message by business intent and expected "
                                  "experience.\nReply with ONLY a JSON object (no markdown fences). Schema:\n{\"intent\""));
  EXPECT_TRUE(english.ends_with("Never answer an investigation inside this JSON."));
  EXPECT_EQ(kIntentRouterPrompt, prompt_golden_text("intent_router.txt"));
}

}  // namespace
}  // namespace quorvel::ai
