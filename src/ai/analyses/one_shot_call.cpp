/*
 * Keeps the call settings of the one-shot commands in a constant table and sends one system prompt
 * and one user message to the chosen provider. A caller looks up the row with one_shot_settings
 * and hands it to run_one_shot_call, which goes by the row's values and does not read its command.
 * Nothing is kept between calls.
 */
#include "ai/analyses/one_shot_call.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "ai/calls/gemini_calls.hpp"
#include "ai/calls/openai_calls.hpp"
#include "ai/gemini/gemini_request.hpp"

namespace quorvel::ai {
namespace {

using C = OneShotCommand;
using F = OpenAiOneShotForm;

// Every command's cap, Gemini switches and OpenAI form, side by side.
constexpr std::array<OneShotSettings, 7> kOneShotSettings{{
    {.command = C::kPlanGoal, .max_output_tokens = 1024, .minimal_thinking = true, .openai_form = F::kPlainChat},
    {.command = C::kPlanSkills, .max_output_tokens = 512, .minimal_thinking = true, .openai_form = F::kJsonObject},
    {.command = C::kReviewAnswer, .max_output_tokens = 1024, .hide_thoughts = true, .openai_form = F::kPlainChat},
    {.command = C::kProposeDefinitions,
     .max_output_tokens = 20480,
     .hide_thoughts = true,
     .openai_form = F::kPlainChat},
    {.command = C::kScoutSpec,
     .max_output_tokens = 512,
     .low_thinking = true,
     .hide_thoughts = true,
     .openai_form = F::kJsonObject},
    {.command = C::kReadCodes,
     .max_output_tokens = 1536,
     .low_thinking = true,
     .hide_thoughts = true,
     .openai_form = F::kJsonObject},
    {.command = C::kExpandQuestion,
     .max_output_tokens = 1024,
     .low_thinking = true,
     .hide_thoughts = true,
     .openai_form = F::kJsonObject},
}};

// The JSON reply is switched on for every command; the cap and thinking switches come from the
// row.
GeminiGenerationOptions gemini_one_shot_options(const OneShotSettings& settings) {
  return GeminiGenerationOptions{.max_output_tokens = settings.max_output_tokens,
                                 .json_response = true,
                                 .minimal_thinking = settings.minimal_thinking,
                                 .low_thinking = settings.low_thinking,
                                 .hide_thoughts = settings.hide_thoughts};
}

}  // namespace

// Every command needs a row, because the search result is dereferenced directly; a new one also
// means raising the array's size. The reference stays valid for the whole run.
const OneShotSettings& one_shot_settings(OneShotCommand command) {
  return *std::find_if(kOneShotSettings.begin(), kOneShotSettings.end(),
                       [command](const OneShotSettings& row) { return row.command == command; });
}

AiChatReply run_one_shot_call(const ModelCallContext& context, const AiCredential& credential, AiProvider provider,
                              std::string_view model, const OneShotPrompt& prompt, const OneShotSettings& settings) {
  const std::vector<AiMessage> messages{AiMessage{.role = "user", .content = prompt.user}};
  switch (provider) {
    case AiProvider::kGemini:
      return gemini_structured_call(context, credential, model, prompt.system, messages,
                                    gemini_one_shot_options(settings));
    case AiProvider::kOpenAi:
      // This form passes the row's cap on, for example 512 tokens for kScoutSpec.
      if (settings.openai_form == OpenAiOneShotForm::kJsonObject) {
        return openai_structured_call(context, std::nullopt, settings.max_output_tokens, credential, model,
                                      prompt.system, messages);
      }
      // The cap is not passed here, so the 20480 of kProposeDefinitions limits only Gemini.
      return openai_chat_call(context, credential, model, prompt.system, messages, {}, "none");
  }
  // Reached only by a provider value without a case above; it yields a default reply.
  return {};
}

}  // namespace quorvel::ai
