#include "commands/ai_command_support.hpp"

#include "app/app_state.hpp"

namespace quorvel::commands {

ai::ModelCallContext model_call_context(app::AppState& state) {
  return ai::ModelCallContext{.vault = state.vault.get(), .pii = state.pii_session.get()};
}

ai::AiCredential resolve_command_credential(app::AppState& state, ai::AiProvider provider,
                                            std::optional<std::string_view> usage_feature) {
  const store::SharedStore store = state.store.current();
  return ai::resolve_ai_credential(*state.vault, *store, provider, usage_feature);
}

}  // namespace quorvel::commands
