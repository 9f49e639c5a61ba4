// The assistant turn answered whole (`ai_chat`) and the model test
// (`ai_test_connection`). Neither takes a request id: a call runs to its end.

#include <optional>
#include <string>

#include "ai/calls/chat_once.hpp"
#include "ai/calls/gemini_calls.hpp"
#include "ai/gemini/gemini_request.hpp"
#include "app/command_args.hpp"
#include "commands/ai_command_support.hpp"
#include "commands/command_table.hpp"

namespace quorvel::commands {
namespace {

using app::AppState;

constexpr std::string_view kTestPrompt = "Reply with exactly: OK";

core::RawJson ai_chat(AppState& state, const ai::AiChatRequest& request) {
  const ai::AiCredential credential = resolve_command_credential(
      state, request.provider,
      request.usage_feature ? std::optional<std::string_view>(*request.usage_feature) : std::nullopt);
  try {
    return core::RawJson{ai::write_ai_chat_reply_json(ai::run_ai_chat_once(model_call_context(state), credential, request))};
  } catch (const core::AppError& error) {
    // The turn's own messages reach the front end bare, unlike the
    // credential failure above.
    throw app::CommandMessageError(ai::ai_error_to_string(error));
  }
}

// The free-form turn of a PostgreSQL connection in English, with no tools.
ai::AiChatRequest openai_test_request(const std::string& model) {
  return ai::AiChatRequest{.provider = ai::AiProvider::kOpenAi,
                           .model = model,
                           .action = ai::AiChatAction::kFreeform,
                           .messages = {ai::AiMessage{.role = "user", .content = std::string(kTestPrompt)}},
                           .db_type = "postgresql",
                           .language = "en",
                           .tools = std::vector<ai::AiToolDefinition>{},
                           .tool_choice = "none"};
}

// A bare prompt for Gemini: no system instruction, tools or tool choice.
ai::GeminiRequest gemini_test_request(const std::string& model_name) {
  return ai::GeminiRequest{
      .contents = {ai::GeminiContent{.parts = {ai::GeminiPart{.text = std::string(kTestPrompt)}}}},
      .generation_config = ai::gemini_thinking_config(model_name, {})};
}

void ai_test_connection(AppState& state, const std::string& provider_text, const std::string& model) {
  const ai::AiProvider provider = parse_provider_argument(provider_text);
  const ai::AiCredential credential = resolve_command_credential(state, provider, std::nullopt);
  const ai::ModelCallContext context = model_call_context(state);
  // Any reply counts: the test is whether the call goes through.
  if (provider == ai::AiProvider::kOpenAi) {
    ai::run_ai_chat_once(context, credential, openai_test_request(model));
  } else {
    const std::string name = ai::strip_models_prefix(model);
    ai::gemini_generate_with_cache(context, credential, name, gemini_test_request(name));
  }
}

}  // namespace

void register_ai_chat_commands(app::CommandTable& table) {
  using app::args::named;
  using app::args::state;
  table.add(app::async_command("ai_chat", &ai_chat, state(), named<ai::AiChatRequest>("request")));
  table.add(app::async_command("ai_test_connection", &ai_test_connection, state(), named<std::string>("provider"),
                               named<std::string>("model")));
}

}  // namespace quorvel::commands
