#pragma once
// The frame of the assistant's one-shot analyses (goal and skill planning,
// answer review, definitions, scouting, code reading, expansion): each
// command's call settings in one table, and the single model call that sends
// one system prompt and one user message and asks for JSON. The reply is
// never read here; the front end judges it.

#include <cstdint>
#include <string>
#include <string_view>

#include "ai/chat/chat_reply.hpp"
#include "ai/chat/chat_request.hpp"
#include "ai/provider/credential.hpp"
#include "ai/provider/model_call_context.hpp"

namespace quorvel::ai {

enum class OneShotCommand {
  kPlanGoal,
  kPlanSkills,
  kReviewAnswer,
  kProposeDefinitions,
  kScoutSpec,
  kReadCodes,
  kExpandQuestion,
};

// How the OpenAI request is formed: a plain chat completion with neither a
// response format nor a token limit, or a JSON-object completion limited to
// the command's largest output.
enum class OpenAiOneShotForm { kPlainChat, kJsonObject };

struct OneShotSettings {
  OneShotCommand command = OneShotCommand::kPlanGoal;
  std::uint32_t max_output_tokens = 0;
  // Gemini thinking: the least the model allows, without thought summaries.
  bool minimal_thinking = false;
  // Gemini thinking: one level above the least.
  bool low_thinking = false;
  // No thought summaries, whatever the level.
  bool hide_thoughts = false;
  OpenAiOneShotForm openai_form = OpenAiOneShotForm::kPlainChat;
};

// The settings row of `command`.
const OneShotSettings& one_shot_settings(OneShotCommand command);

// What one command sends: the system prompt and the one user message.
struct OneShotPrompt {
  std::string system{};
  std::string user{};
};

// One model request for `settings`: Gemini with a JSON reply, no schema, the
// command's output cap and thinking switches; OpenAI in the command's form.
// Personal data is masked on the way out and restored in the reply. Throws
// the call's errors unchanged.
AiChatReply run_one_shot_call(const ModelCallContext& context, const AiCredential& credential, AiProvider provider,
                              std::string_view model, const OneShotPrompt& prompt, const OneShotSettings& settings);

}  // namespace quorvel::ai
