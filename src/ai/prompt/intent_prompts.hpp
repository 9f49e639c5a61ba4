#pragma once
// The system prompts of the two quick questions the front end asks about a
// user message before a turn: routing it to an agent mode (one label word)
// and planning it (one IntentPlan JSON object). The back end only sends
// them; it never reads the answers.

#include <string>
#include <string_view>

namespace quorvel::ai {

// The router's fixed prompt: answer with one label of read, write, schema,
// security, monitor, advisory, explain, analyze, full.
extern const std::string_view kIntentRouterPrompt;

// The sentence appended to the planner's user text.
inline constexpr std::string_view kIntentPlanClosing = "\n\nClassify IntentPlan for the current request.";

// The planner's prompt with `language_name` ("English" or "Spanish") in the
// four places where the model writes text for the user (remember's title and
// fact, a requirement's meaning, the reply). Never throws.
std::string intent_plan_prompt(std::string_view language_name);

}  // namespace quorvel::ai
