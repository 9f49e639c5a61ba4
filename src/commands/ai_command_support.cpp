/*
 * Shared steps of the assistant commands: checking the provider name, then gathering the
 * credential and context from the application state.
 */
#include "commands/ai_command_support.hpp"

#include <stdexcept>

#include "app/app_state.hpp"
#include "app/dispatcher.hpp"

namespace quorvel::commands {

ai::AiProvider parse_provider_argument(const std::string& text) {
  try {
    return ai::parse_ai_provider(text);
  } catch (const std::invalid_argument& error) {
    // Rethrown as a command error so the parser's message becomes the command's own message.
    throw app::CommandMessageError(error.what());
  }
}

ai::ModelCallContext model_call_context(app::AppState& state) {
  return ai::ModelCallContext{
      .vault = state.vault.get(), .pii = state.pii_session.get(), .gemini_cache = state.gemini_cache};
}

ai::AiCredential resolve_command_credential(app::AppState& state, ai::AiProvider provider,
                                            std::optional<std::string_view> usage_feature) {
  // The local handle holds on to the store until the credential is resolved.
  const store::SharedStore store = state.store.current();
  return ai::resolve_ai_credential(*state.vault, *store, provider, usage_feature);
}

}  // namespace quorvel::commands
