// The assistant's one-shot analyses (goal and skill planning, answer review,
// definitions, scouting, code reading, expansion), each one model request
// whose reply goes back unread; the turn-metrics log; and three small
// questions about the model set-up (the configured Gemini model, the
// preview of a round's prompt, whether the assistant may be used).

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ai/analyses/analysis_requests.hpp"
#include "ai/analyses/answer_review.hpp"
#include "ai/analyses/business_definitions.hpp"
#include "ai/analyses/business_map.hpp"
#include "ai/analyses/code_reading.hpp"
#include "ai/analyses/goal_planning.hpp"
#include "ai/analyses/one_shot_call.hpp"
#include "ai/analyses/question_expansion.hpp"
#include "ai/analyses/question_scouting.hpp"
#include "ai/analyses/sent_prompt_preview.hpp"
#include "ai/analyses/skill_planning.hpp"
#include "ai/analyses/turn_metrics.hpp"
#include "ai/calls/text_result.hpp"
#include "ai/prompt/ui_language.hpp"
#include "app/command_args.hpp"
#include "commands/ai_command_support.hpp"
#include "commands/blocking_task.hpp"
#include "commands/command_table.hpp"
#include "core/unicode_text.hpp"
#include "schema_index/index_store.hpp"
#include "store/profile.hpp"
#include "vault/signed_in_user.hpp"

namespace quorvel::commands {
namespace {

using app::AppHandle;
using app::AppState;
using ai::OneShotCommand;
using ai::OneShotPrompt;

constexpr std::string_view kAnalysesUsageFeature = "ai_assistant";

// The frame of every one-shot command: the provider, then the credential,
// then the command's own preparation and prompt, then the one call. Unknown
// providers and signed-out profiles end before anything is sent.
ai::AiChatReply ask_one_shot(AppState& state, OneShotCommand command, const std::string& provider_text,
                             const std::string& model, const std::function<OneShotPrompt()>& prepare) {
  const ai::AiProvider provider = parse_provider_argument(provider_text);
  const ai::AiCredential credential = resolve_command_credential(state, provider, kAnalysesUsageFeature);
  const OneShotPrompt prompt = prepare();
  return ai::run_one_shot_call(model_call_context(state), credential, provider, model, prompt,
                               ai::one_shot_settings(command));
}

core::RawJson text_result(ai::AiChatReply reply) {
  return core::RawJson{ai::write_ai_text_result_json(ai::take_reply_text_and_usage(std::move(reply)))};
}

// The map of the request's connection, or none: no index, an index that
// cannot be read and a failed task all leave the map out, since planning
// must not fail for it. Runs on the blocking pool.
std::optional<std::string> business_map_for(const AppHandle& app, AppState& state,
                                            const ai::PlanGoalRequest& request) {
  if (!ai::goal_plan_wants_business_map(request)) return std::nullopt;
  try {
    return run_blocking_task(
        app.runtime(), [dir = app::current_profile_dir(state), index_state = state.schema_index.current(),
                        id = *request.connection_id]() {
          const schema_index::SharedIndex index = schema_index::load_schema_index(*index_state, dir, id);
          return index ? std::optional<std::string>(ai::render_business_map(*index)) : std::nullopt;
        });
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

core::RawJson ai_plan_goal(const AppHandle& app, AppState& state, const ai::PlanGoalRequest& request) {
  return text_result(ask_one_shot(state, OneShotCommand::kPlanGoal, request.provider, request.model, [&] {
    const std::optional<std::string> map = business_map_for(app, state, request);
    return OneShotPrompt{.system = ai::goal_planning_prompt(ai::ui_language_name(request.language)),
                         .user = ai::build_goal_plan_user_text(request, map)};
  }));
}

// The reply text alone, as a JSON string.
std::string ai_plan_skills(AppState& state, const ai::PlanSkillsRequest& request) {
  return ask_one_shot(state, OneShotCommand::kPlanSkills, request.provider, request.model, [&] {
           return OneShotPrompt{.system = std::string(ai::kSkillPlanningPrompt),
                                .user = ai::build_skill_plan_user_text(request)};
         }).content;
}

core::RawJson ai_review_answer(AppState& state, const ai::ReviewAnswerRequest& request) {
  return text_result(ask_one_shot(state, OneShotCommand::kReviewAnswer, request.provider, request.model, [&] {
    return OneShotPrompt{.system = ai::answer_review_prompt(ai::ui_language_name(request.language)),
                         .user = request.packet};
  }));
}

core::RawJson ai_propose_definitions(AppState& state, const ai::ProposeDefinitionsRequest& request) {
  return text_result(ask_one_shot(state, OneShotCommand::kProposeDefinitions, request.provider, request.model, [&] {
    return OneShotPrompt{.system = ai::business_definitions_prompt(ai::ui_language_name(request.language),
                                                                   ai::definitions_dialect(request.dialect)),
                         .user = request.packet};
  }));
}

core::RawJson ai_scout_spec(AppState& state, const ai::ExpandQuestionRequest& request) {
  return text_result(ask_one_shot(state, OneShotCommand::kScoutSpec, request.provider, request.model, [&] {
    return OneShotPrompt{.system = std::string(ai::kQuestionScoutPrompt), .user = request.packet};
  }));
}

core::RawJson ai_read_codes(AppState& state, const ai::ExpandQuestionRequest& request) {
  return text_result(ask_one_shot(state, OneShotCommand::kReadCodes, request.provider, request.model, [&] {
    return OneShotPrompt{.system = std::string(ai::kCodeReadingPrompt), .user = request.packet};
  }));
}

core::RawJson ai_expand_question(AppState& state, const ai::ExpandQuestionRequest& request) {
  return text_result(ask_one_shot(state, OneShotCommand::kExpandQuestion, request.provider, request.model, [&] {
    return OneShotPrompt{.system = ai::question_expansion_prompt(ai::ui_language_name(request.language)),
                         .user = request.packet};
  }));
}

// Replies null whatever happens to the file: the log's own failures are
// diagnostic lines only.
void ai_record_turn_metrics(const AppHandle& app, AppState& state, const core::RawJson& record) {
  run_blocking_task(app.runtime(), [log = state.turn_metrics, dir = app::current_profile_dir(state), record] {
    ai::record_turn_metrics(*log, dir, record);
  });
}

// The configured Gemini model, trimmed, or none; no catalogue is fetched.
// Fails where a model call would fail (signed out, no cloud address).
std::vector<std::string> ai_list_gemini_models(AppState& state) {
  resolve_command_credential(state, ai::AiProvider::kGemini, std::nullopt);
  const store::UserProfile profile = store::store_get_user_profile(*state.store.current());
  const std::string_view model = core::trim_unicode_white_space(profile.settings.ai.gemini_model);
  if (model.empty()) return {};
  return {std::string(model)};
}

std::string ai_format_sent_prompt(const AppHandle& app, AppState& state, const ai::AiChatRequest& request) {
  return run_blocking_task(app.runtime(), [session = state.pii_session, request] {
    return ai::format_sent_prompt_preview(request, *session);
  });
}

// Signed in and set up; the provider named does not change the answer.
bool ai_has_api_key(AppState& state, const std::string& /*provider*/) {
  if (!vault::has_cloud_session(*state.vault)) return false;
  return store::store_get_user_profile(*state.store.current()).settings.ai.configured;
}

}  // namespace

void register_ai_analyses_commands(app::CommandTable& table) {
  using app::args::handle;
  using app::args::named;
  using app::args::state;
  using app::async_command;
  table.add(async_command("ai_plan_goal", &ai_plan_goal, handle(), state(), named<ai::PlanGoalRequest>("request")));
  table.add(async_command("ai_plan_skills", &ai_plan_skills, state(), named<ai::PlanSkillsRequest>("request")));
  table.add(async_command("ai_review_answer", &ai_review_answer, state(), named<ai::ReviewAnswerRequest>("request")));
  table.add(async_command("ai_propose_definitions", &ai_propose_definitions, state(),
                          named<ai::ProposeDefinitionsRequest>("request")));
  table.add(async_command("ai_scout_spec", &ai_scout_spec, state(), named<ai::ExpandQuestionRequest>("request")));
  table.add(async_command("ai_read_codes", &ai_read_codes, state(), named<ai::ExpandQuestionRequest>("request")));
  table.add(
      async_command("ai_expand_question", &ai_expand_question, state(), named<ai::ExpandQuestionRequest>("request")));
  table.add(async_command("ai_record_turn_metrics", &ai_record_turn_metrics, handle(), state(),
                          named<core::RawJson>("record")));
  table.add(async_command("ai_list_gemini_models", &ai_list_gemini_models, state()));
  table.add(async_command("ai_format_sent_prompt", &ai_format_sent_prompt, handle(), state(),
                          named<ai::AiChatRequest>("request")));
  table.add(app::sync_command("ai_has_api_key", &ai_has_api_key, state(), named<std::string>("provider")));
}

}  // namespace quorvel::commands
