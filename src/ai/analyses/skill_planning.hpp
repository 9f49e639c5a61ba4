#pragma once
// Skill planning: which analytical reasoning skills the analyst applies to
// the evidence of a request (one primary, maybe some secondary, out of a
// fixed list). A fixed prompt that names no language, and a user text of
// three labelled lines.

#include <string>
#include <string_view>

#include "ai/analyses/analysis_requests.hpp"

namespace quorvel::ai {

// The skill-selection prompt; the same for every request.
extern const std::string_view kSkillPlanningPrompt;

// "Current request: …\nIntentPlan context: …\nGoalPlan context: …" with the
// trimmed values (empty ones too), then the closing instruction.
std::string build_skill_plan_user_text(const PlanSkillsRequest& request);

}  // namespace quorvel::ai
