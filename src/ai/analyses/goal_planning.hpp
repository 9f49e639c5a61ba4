#pragma once
// Goal planning before an agent turn: the planner's system prompt, the test
// whether the request gets a business map, and the user text (the thread,
// the intent labels, the map and the outputs the plan must keep). The
// model's plan goes back to the front end unread.

#include <optional>
#include <string>
#include <string_view>

#include "ai/analyses/analysis_requests.hpp"

namespace quorvel::ai {

// The planner's prompt with `language_name` where the goal summary's
// language is named. Never throws.
std::string goal_planning_prompt(std::string_view language_name);

// True when the trimmed `supportMode` is neither empty nor exactly "none"
// (case matters: "None" asks for a map) and the trimmed `connectionId` is
// not empty.
bool goal_plan_wants_business_map(const PlanGoalRequest& request);

// The user text: the thread's lines, the IntentPlan labels that are set,
// the trimmed business map when it holds text, the required outputs, and
// the closing instruction. Never throws.
std::string build_goal_plan_user_text(const PlanGoalRequest& request, const std::optional<std::string>& business_map);

}  // namespace quorvel::ai
