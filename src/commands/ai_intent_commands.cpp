// The two quick questions about a user message before a turn: routing it to
// an agent mode (`ai_classify_intent`) and planning it (`ai_plan_intent`).
// One model call each, no tools, no request id; the answers go back as the
// model gave them. Failures keep the "Query error: " prefix of the common
// error text, unlike the chat commands.

#include <optional>
#include <string>
#include <vector>

#include "ai/calls/gemini_calls.hpp"
#include "ai/calls/openai_calls.hpp"
#include "ai/calls/text_result.hpp"
#include "ai/prompt/intent_prompts.hpp"
#include "ai/prompt/intent_router_input.hpp"
#include "ai/prompt/ui_language.hpp"
#include "app/command_args.hpp"
#include "commands/ai_command_support.hpp"
#include "commands/command_table.hpp"

namespace quorvel::commands {
namespace {

using app::AppState;

// Passed with the credential lookup by both commands here, so planning and classifying share one
// usage label.
constexpr std::string_view kIntentUsageFeature = "ai_assistant";
// These two caps apply to the plan reply; ai_classify_intent does not use them.
constexpr std::uint32_t kPlanGeminiOutputLimit = 1536;
constexpr std::uint32_t kPlanOpenAiOutputLimit = 1024;

// The provider stays plain text here, so an unknown name is turned down by parse_provider_argument
// with its own message and not while the record is read.
struct PlanIntentRequest {
  std::string provider{};
  std::string model{};
  std::string text{};
  std::vector<std::string> history{};
  std::optional<std::string> prior_label{};
  std::string language{};
};

constexpr auto record_description(const PlanIntentRequest*) {
  using R = PlanIntentRequest;
  // Just provider, model and text are declared required; the other three use core::field. The
  // quoted names are the keys of the request, so changing one breaks its callers.
  return core::describe_record<R>("PlanIntentRequest", core::required("provider", &R::provider),
                                  core::required("model", &R::model), core::required("text", &R::text),
                                  core::field("history", &R::history), core::field("priorLabel", &R::prior_label),
                                  core::field("language", &R::language));
}

// The plan request without a language, because the router prompt is a fixed constant that takes
// none.
struct ClassifyIntentRequest {
  std::string provider{};
  std::string model{};
  std::string text{};
  std::vector<std::string> history{};
  std::optional<std::string> prior_label{};
};

constexpr auto record_description(const ClassifyIntentRequest*) {
  using R = ClassifyIntentRequest;
  return core::describe_record<R>("ClassifyIntentRequest", core::required("provider", &R::provider),
                                  core::required("model", &R::model), core::required("text", &R::text),
                                  core::field("history", &R::history), core::field("priorLabel", &R::prior_label));
}

// The model sees a conversation of a single user turn. Earlier messages and the prior label are
// folded into that text by build_intent_router_input and are not sent as turns of their own.
std::vector<ai::AiMessage> one_user_message(std::string text) {
  return {ai::AiMessage{.role = "user", .content = std::move(text)}};
}

// The provider is parsed before the credential is resolved, so an unknown name fails before the
// store or vault is read. The reply then goes back as a JSON result holding both text and usage.
core::RawJson ai_plan_intent(AppState& state, const PlanIntentRequest& request) {
  const ai::AiProvider provider = parse_provider_argument(request.provider);
  const ai::AiCredential credential = resolve_command_credential(state, provider, kIntentUsageFeature);
  const std::string system_prompt = ai::intent_plan_prompt(ai::ui_language_name(request.language));
  // Same input as ai_classify_intent builds, with the plan closing added at the end. append
  // returns a reference to the temporary string, which is copied into the by-value parameter
  // before that temporary goes away.
  const std::vector<ai::AiMessage> messages = one_user_message(
      ai::build_intent_router_input(request.text, request.history, request.prior_label).append(ai::kIntentPlanClosing));
  const ai::ModelCallContext context = model_call_context(state);
  // parse_provider_argument yields one of two providers, so the else branch means OpenAI; a third
  // provider would silently land there. Both calls carry an output cap, 1536 for Gemini and 1024
  // for OpenAI, and the JSON and thinking options are set for Gemini alone. The reply is not const
  // because it is moved from below.
  ai::AiChatReply reply =
      provider == ai::AiProvider::kGemini
          ? ai::gemini_structured_call(context, credential, request.model, system_prompt, messages,
                                       ai::GeminiGenerationOptions{.max_output_tokens = kPlanGeminiOutputLimit,
                                                                   .json_response = true,
                                                                   .low_thinking = true,
                                                                   .hide_thoughts = true})
          : ai::openai_structured_call(context, std::nullopt, kPlanOpenAiOutputLimit, credential, request.model,
                                       system_prompt, messages);
  return core::RawJson{ai::write_ai_text_result_json(ai::take_reply_text_and_usage(std::move(reply)))};
}

// Follows the same steps as ai_plan_intent but goes through the ordinary chat calls, with an empty
// tool list and the tool choice "none". The caller gets the bare reply text, so the usage in the
// reply is not passed on.
std::string ai_classify_intent(AppState& state, const ClassifyIntentRequest& request) {
  const ai::AiProvider provider = parse_provider_argument(request.provider);
  const ai::AiCredential credential = resolve_command_credential(state, provider, kIntentUsageFeature);
  const std::vector<ai::AiMessage> messages =
      one_user_message(ai::build_intent_router_input(request.text, request.history, request.prior_label));
  const ai::ModelCallContext context = model_call_context(state);
  const std::string system_prompt(ai::kIntentRouterPrompt);
  ai::AiChatReply reply =
      provider == ai::AiProvider::kGemini
          ? ai::gemini_chat_call(context, credential, request.model, system_prompt, messages, {}, "none", {})
          : ai::openai_chat_call(context, credential, request.model, system_prompt, messages, {}, "none");
  // The move is written out because returning a member of a local object would otherwise copy the
  // string.
  return std::move(reply.content);
}

}  // namespace

void register_ai_intent_commands(app::CommandTable& table) {
  using app::args::named;
  using app::args::state;
  // The argument sources stand in the order of the handler's parameters: first the state, then the
  // record read from the argument "request".
  table.add(app::async_command("ai_plan_intent", &ai_plan_intent, state(), named<PlanIntentRequest>("request")));
  table.add(
      app::async_command("ai_classify_intent", &ai_classify_intent, state(), named<ClassifyIntentRequest>("request")));
}

}  // namespace quorvel::commands
