/*
 * Supplies the two texts of the model call that picks reasoning skills: a constant system prompt
 * and a user text built per request. The prompt fixes the reply's JSON shape, the closed list of
 * skill ids and the rule of exactly one primary; the user text carries only what varies. The
 * prompt refers to the IntentPlan and the GoalPlan by name and the user text labels its lines with
 * the same names, so rename them in both places together.
 */
#include "ai/analyses/skill_planning.hpp"

#include "core/unicode_text.hpp"

namespace quorvel::ai {

// The raw literal ends only at its own delimiter, so the quotes and parentheses of the prompt need
// no escaping, and its line breaks are part of the text. The header's extern declaration gives
// this const external linkage; without it the definition would be local to this translation unit.
const std::string_view kSkillPlanningPrompt =
    R"~(You select analytical reasoning skills for a database analyst.
Reply with ONLY a JSON object (no markdown fences). Schema:
{"skills":[{"id":string,"role":string}]}

Skills define HOW to interpret evidence. They do NOT decide what data to fetch.
The GoalPlan has already decided what must be answered, and Semantic Query Plan decides WHAT DATA.
Do not invent SQL, tables, columns, or GoalPlan requirements.

Infer analytical intent from meaning — never route by keywords, language, typos, or industry labels.
The same reasoning need selects the same skills in every industry (e-commerce, restaurant, SaaS, manufacturing, logistics).

id must be exactly one of:
- financial_analysis: interpret revenue, cost, profit, margin, growth, contribution, financial efficiency.
- trend_analysis: movements over time — peaks, declines, sustained change, concentration across periods.
- pattern_analysis: recurring structures, outliers, concentration, co-occurrence — without inventing causality.
- behavioral_analysis: how entities behave — frequency, recurrence, retention, transitions, behavior change.
- customer_analysis: customer sets, segments, and customer-facing outcomes.
- operational_analysis: throughput, fulfillment, capacity, cycle time, operational efficiency.
- diagnostic_analysis: why a metric/outcome changed — decompose into evidenced contributing dimensions.
- risk_analysis: evidenced downside, concentration hazards, coverage gaps that block confidence.
- strategic_analysis: translate verified evidence into implications/actions — only when the ask needs advice or next actions.
- forecasting_analysis: forward-looking projection only when a historical series supports it.
- general_analysis: default evidence-driven reading when no narrower module is needed.

role must be exactly primary or secondary.
Exactly one primary. Zero or more secondary. Prefer 1-3 skills total.
Compose several skills when the question needs several modes of reasoning (for example financial, diagnostic and strategic).

Do NOT select strategic_analysis as primary when the user only asked for a fact, list, or diagnosis without advice.
When IntentPlan supportMode is none and the ask is a plain fetch, prefer general_analysis or the narrow observational skill — not strategic_analysis.
When unsure, use general_analysis alone.
Never map IntentPlan.intent string equality onto a skill id; IntentPlan is context, not a selector.)~";

// Labels stay even when a value is empty, so the model sees that a context is blank. With the text
// " top customers " and no contexts, the first line is "Current request: top customers" and the
// next two end right after their label and space.
std::string build_skill_plan_user_text(const PlanSkillsRequest& request) {
  std::string text = "Current request: ";
  text.append(core::trim_unicode_white_space(request.text));
  text.append("\nIntentPlan context: ").append(core::trim_unicode_white_space(request.intent_context));
  text.append("\nGoalPlan context: ").append(core::trim_unicode_white_space(request.goal_context));
  // The blank line sets the instruction apart from the GoalPlan context, which is trimmed only at
  // its ends and may itself span several lines.
  text.append("\n\nSelect SkillPlan for analytical reasoning.");
  return text;
}

}  // namespace quorvel::ai
