/*
 * Prepares the two texts of the goal planning call: a fixed system prompt with the language name
 * filled in, and a user text built from the request. The user text grows by appending to one
 * string, in the order thread, intent labels, business map, required outputs, closing line. The
 * prompt refers to parts such as IntentPlan supportMode and Required outputs by their labels, so
 * prompt and labels have to change together. Whether a map is wanted is a separate test that the
 * text builder does not call. Optional fields are trimmed first, so absent and blank values count
 * alike.
 */
#include "ai/analyses/goal_planning.hpp"

#include <vector>

#include "ai/analyses/prompt_slot.hpp"
#include "ai/prompt/intent_router_input.hpp"
#include "core/unicode_text.hpp"

namespace quorvel::ai {
namespace {

// Must match the mark inside the prompt letter for letter; if the two differ, fill_prompt_slot
// finds nothing to replace and the mark itself goes to the model.
constexpr std::string_view kGoalPlanLanguageSlot = "{language}";

// The JSON sketch at the top is what tells the model the shape of the plan, since the kPlanGoal
// settings carry no schema and their OpenAI form sets no response format. For example, the ten
// best customers by sales who also placed at least five orders should come out as R1, a ranking
// with coverage top_k, R2, a threshold, and R3, an intersection with dependsOn [R1,R2]. The raw
// string ends only at a parenthesis, tilde and quote in a row, so the quotes and braces inside
// need no escaping.
constexpr std::string_view kGoalPlanningPrompt =
    R"~(You are a semantic investigation planner and intent router for a database agent.
Reply with ONLY a JSON object (no markdown fences). Schema:
{"toolSet":string,"goalSummary":string,"requirements":[{"id":string,"kind":string,"role":string,"coverage":string,"evidenceSpec":{"entityKey":string?,"dimensions":[string],"aspect":string?,"grain":string?},"dependsOn":[string],"status":"pending","lever":string?}],"businessAssertion":{"kind":string,"subject":string,"predicate":string,"object":string,"entityKey":string?}?}

toolSet must be exactly one of: read, write, schema, security, monitor, explain, analyze, advisory, full.
- read: answer is ROW DATA (list/find/count/filter specific rows).
- analyze: investigate data before concluding (trends, diagnosis, KPIs, decisions).
- explain: understand schema/FK paths (structure), not row fetching.
- write: INSERT/UPDATE/DELETE of application rows. When IntentPlan intent is crud, toolSet is write with one requirement for that change — never market, pricing or strategy leaves.
- schema: CREATE/ALTER/DROP TABLE|VIEW|INDEX.
- security: users/roles/GRANT.
- monitor: server health/metrics.
- advisory: guidance/recommendations (not fetching rows).
- full: ambiguous or mixed.
Follow-ups: use Earlier user / Prior turn intent when present; keep prior toolSet unless the task clearly switches.

kind must be one of: entity_set, measure, ranking, threshold, comparison, intersection, derivation.

Composition grammar. Reason in this order: entities → evidence → criteria → operations between results → derivations.
Do NOT collapse multiple independent concepts into one requirement / one dimensions array.

Semantic role patterns (determine roles; do not keyword-match):
- Several requested metrics: one measure leaf per metric.
- Results that must be related to each other: their measure leaves plus a comparison that dependsOn them.
- Independent criteria on the same entities: one leaf per criterion plus an intersection.
- Top entities by A that also meet B: a ranking leaf for A, a criterion leaf for B and an intersection.
- Ranking must NOT absorb eligibility criteria into its dimensions.
- comparison only when the user really compares; derivation only when the result is computed from other evidence (not every SQL aggregate).
- Prefer the minimum DAG that still covers every explicit user output.

Shape of independent simultaneous criteria:
R1 = threshold for criterion_A
R2 = threshold for criterion_B
R3 = intersection(dependsOn:[R1,R2])
Shape of a ranking constrained by eligibility:
R1 = ranking by metric_A
R2 = threshold for eligibility_B
R3 = intersection(dependsOn:[R1,R2])

Follow-ups: when Earlier user or Prior turn intent is present, EXTEND or REVISE the prior investigation instead of starting over. An added constraint becomes a new leaf plus an intersection (or another synthesis) that keeps the prior goal. A replaced objective may rebuild the graph.

Each requirement MUST include coverage: complete, partial_allowed, top_k, aggregate, or sample.
- complete: the user needs the full matching set. A truncated preview does not satisfy it.
- top_k: ranking / top-N. LIMIT is valid only after ORDER BY over the full universe.
- aggregate: counts, sums, averages — compute in SQL over the full set, never from a preview grid.
- sample: a few examples. Preview LIMIT is allowed.
- partial_allowed: a matching subset is enough (identity lookup / filtered find).

Requirements:
- Interpret semantically; no keyword shortcuts.
- An entity_set is the matching members themselves; a count of them is a measure with coverage aggregate.
- Simple factual questions: exactly ONE leaf requirement (no dependsOn), kind measure or entity_set or ranking.
- Compound questions: one leaf per evidence role plus a synthesis requirement whose dependsOn lists them.
- Independent measures are independent leaves.
- An overall aggregate and its breakdown by members are different grains and need separate leaves: the overall one without the member dimension and with coverage aggregate; the breakdown with the member dimension and coverage complete (ranking/top_k only for the leaders or a top-N).
- role and evidenceSpec.dimensions are opaque semantic labels — never invent database table or column names.
- status is always "pending"; dependsOn lists requirement ids only.
- Prefer the fewest requirements.

When Required outputs are listed below, each MUST appear as its own GoalPlan requirement with the same id. Copy its aspect, grain and dimensions into evidenceSpec and keep its evidence shape: scalar → measure/aggregate with no dimensions; series or breakdown → measure/complete; ranking → ranking/top_k; entity_set → entity_set/complete; judgment → a synthesis requirement. Synthesis requirements may be added. Never collapse, merge, or drop a required output.

Aspect and grain:
- aspect is level (a quantity at a grain), change (the movement against a prior grain), rate (the relationship of two quantities at the same time) or judgment (a conclusion, planned as derivation or comparison). A rate or a level must not replace a required change.
- grain is an opaque same-window identity: the same grain lets one observation serve several leaves; different grains need separate observations.

By intent:
- comparison, data_analysis, trend_analysis and diagnostic_analysis: add a synthesis over the fetched series (over the change leaves when the question contrasts how each side moved).
- A ranking criterion is a requirement of its own.
- diagnostic_analysis: add a driver-cut leaf when the question asks why.

When IntentPlan supportMode is strategy, decision, planning, or scenario: this is decision support, not a single KPI fetch.
- One leaf per independent evidence role; no single headline measure.
- toolSet is analyze or full, not advisory.
- For advice: Plan 3-7 leaves, each serving the question. Required outputs are the floor of an advice plan, not its ceiling.
- The Business map, when given, only tells what this database can show; never invent a table.

How an expert plans advice: state the goal as the outcome it moves; break it into its drivers (for money: how many buy, how often, how much each time, what is kept after cost; for a group: who joins, who stays, who leaves); pick one to three drivers and plan the evidence for each.
Every advice leaf carries lever, exactly one of:
- baseline = where the goal stands today (the level or trend of the outcome, at the grain the advice acts on);
- driver = which members, segments or periods move the outcome (a breakdown of the outcome by a segment the Business map shows);
- addressable = who or how many the action can reach (a count or a list);
- unit_value = what one unit of the action is worth (a price, the average ticket, a margin, or a count per member);
- benchmark = the internal best case to copy (the best member, segment, branch, person or period against the rest);
- constraint = the capacity, stock, staff or time that limits the action.
An advice plan needs at least baseline, addressable and unit_value, plus benchmark whenever the database has more than one member to compare.
Reach them through the links and segments of the Business map.
Synthesis leaves and non-advice turns leave lever empty.

goalSummary is shown as the thinking line in the UI: one short sentence in {language} (the selected application language). Never write it in a different language.

businessAssertion: omit or null unless the user is stating a reusable business definition, mapping, or rule (not asking for current database facts). Never derive one from an investigative question, and never put a metric number in object.

Self-check before you reply:
1. Is every explicit user output represented?
2. For a follow-up, is the prior turn's context kept?
3. Are measure, criterion/threshold, ranking, comparison, intersection and derivation told apart?
4. Are independent simultaneous criteria joined by an intersection?
5. Is no ranking dimension confused with an eligibility criterion?
6. Is no threshold invented?
7. Are no table or column names invented?
8. Is there no comparison without a real comparison ask?
9. Is there no derivation without an ask for a derived result?
10. Is this the minimal DAG that fully answers the question? (For advice: still with every lever the advice needs.)
11. For advice: does every leaf carry a lever, and do baseline, addressable and unit_value appear (benchmark when members can be compared)?)~";

// Opens with a blank line to stand apart from whichever part came last, and uses the prompt's own
// terms, toolSet and GoalPlan, for what is to be returned.
constexpr std::string_view kGoalPlanClosing = "\n\nPlan the investigation (toolSet + GoalPlan) for the current request.";

// The result is a view, not a copy, so the string behind `text` has to outlive its use.
std::string_view plan_text_trimmed(std::string_view text) { return core::trim_unicode_white_space(text); }

// Folds two cases into one: no value and a value of white space only both give an empty view, so
// callers need a single empty() test. The view refers to the string inside the optional; callers
// here pass fields that outlive the call, not temporaries.
std::string_view plan_option_trimmed(const std::optional<std::string>& text) {
  return text ? core::trim_unicode_white_space(*text) : std::string_view();
}

// Each prefix brings its own leading line break, so a label that is skipped leaves no empty line
// behind. With the prefix for the intent and the value " crud ", the text gains a line reading
// "IntentPlan intent: crud".
void append_label_line(std::string& text, std::string_view prefix, const std::optional<std::string>& value) {
  if (const std::string_view label = plan_option_trimmed(value); !label.empty()) {
    text.append(prefix).append(label);
  }
}

// "- {id}: {meaning}" and, when any detail is set, " [aspect=… grain=…
// shape=… dimensions=a,b]" with only the set parts.
void append_required_output(std::string& text, const RequiredOutputDto& output) {
  // The id has to reach the model as given apart from outer white space, because the prompt
  // demands a plan requirement with the same id for each output. Neither id nor meaning is tested
  // for being blank, so every output gets its line.
  text.append("\n- ").append(plan_text_trimmed(output.id)).append(": ").append(plan_text_trimmed(output.semantic_meaning));
  // The details are collected before anything is written, since the opening bracket and the spaces
  // between them depend on which ones are set. An output R1 meaning "Monthly sales" with aspect
  // level, no grain or shape, and dimensions branch and month ends as "- R1: Monthly sales
  // [aspect=level dimensions=branch,month]".
  std::vector<std::string> parts;
  if (const std::string_view aspect = plan_option_trimmed(output.aspect); !aspect.empty()) {
    parts.push_back("aspect=" + std::string(aspect));
  }
  if (const std::string_view grain = plan_option_trimmed(output.grain); !grain.empty()) {
    parts.push_back("grain=" + std::string(grain));
  }
  // The prompt maps these shape words to a kind and a coverage: shape=series, for instance, is to
  // become a measure with coverage complete. The value is passed on unchecked.
  if (const std::string_view shape = plan_option_trimmed(output.evidence_shape); !shape.empty()) {
    parts.push_back("shape=" + std::string(shape));
  }
  std::string dimensions;
  for (const std::string& dimension : output.dimensions) {
    const std::string_view name = plan_text_trimmed(dimension);
    if (name.empty()) continue;
    // The comma depends on what has been joined so far, not on the position in the list, because
    // blank names are skipped: "", "branch", "month" gives "branch,month" with no comma in front.
    if (!dimensions.empty()) dimensions.push_back(',');
    dimensions.append(name);
  }
  if (!dimensions.empty()) parts.push_back("dimensions=" + dimensions);
  // Without this return, an output with no details would end in an empty pair of brackets.
  if (parts.empty()) return;
  text.append(" [");
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Testing the position is enough here, since every entry in `parts` was added with text in it.
    if (i > 0) text.push_back(' ');
    text.append(parts[i]);
  }
  text.push_back(']');
}

}  // namespace

// The prompt names the language in one place, the rule for goalSummary. The braces of the JSON
// sketch stay as they are, because only the full mark is replaced. The name is inserted as given,
// without trimming.
std::string goal_planning_prompt(std::string_view language_name) {
  return fill_prompt_slot(kGoalPlanningPrompt, kGoalPlanLanguageSlot, language_name);
}

bool goal_plan_wants_business_map(const PlanGoalRequest& request) {
  // Trimming comes before the comparison, so " none " also counts as "none" and asks for no map.
  const std::string_view mode = plan_option_trimmed(request.support_mode);
  // Both conditions are needed: a mode such as "strategy" gives false when no connection is named,
  // and a connection alone gives false when the mode is absent or "none".
  return !mode.empty() && mode != "none" && !plan_option_trimmed(request.connection_id).empty();
}

std::string build_goal_plan_user_text(const PlanGoalRequest& request, const std::optional<std::string>& business_map) {
  // The thread lines come from the same function that builds the intent router's input, so a
  // change to that format also changes what the planner reads.
  std::string text = build_intent_router_input(request.text, request.history, request.prior_label);
  // The labels are written as the prompt spells them; its rules for advice depend on the
  // supportMode line. A mode of "none" is still written here, although
  // goal_plan_wants_business_map treats it like an absent one.
  append_label_line(text, "\nIntentPlan intent: ", request.user_intent);
  append_label_line(text, "\nIntentPlan complexity: ", request.complexity);
  append_label_line(text, "\nIntentPlan supportMode: ", request.support_mode);
  // A missing map and a blank one both add nothing. The blank line separates the map from the
  // labels, and trimming keeps the map's own outer line breaks from widening that gap.
  if (const std::string_view map = plan_option_trimmed(business_map); !map.empty()) {
    text.append("\n\n").append(map);
  }
  // The heading is left out along with the list, because the prompt's rule about keeping every
  // output applies whenever Required outputs are listed. Each output line starts with its own line
  // break, so the heading ends without one, and the outputs keep the order of the request.
  if (!request.required_outputs.empty()) {
    text.append("\nRequired outputs (do not collapse):");
    for (const RequiredOutputDto& output : request.required_outputs) append_required_output(text, output);
  }
  // Added in every case, so a request with no labels, map or outputs still consists of the thread
  // followed by the instruction to plan.
  text.append(kGoalPlanClosing);
  return text;
}

}  // namespace quorvel::ai
