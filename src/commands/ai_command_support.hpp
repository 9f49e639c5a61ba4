#pragma once
// What every assistant command takes from the managed state before it calls
// a model: the model-call context (vault and masking session) and the
// credential of the call, resolved from the signed-in cloud session.

#include <optional>
#include <string>
#include <string_view>

#include "ai/chat/chat_request.hpp"
#include "ai/provider/credential.hpp"
#include "ai/provider/model_call_context.hpp"

namespace quorvel::app {
struct AppState;
}

namespace quorvel::commands {

// The provider a command names: exactly "openai" or "gemini". Throws
// app::CommandMessageError "Unknown AI provider: {}" (the text as sent, not
// redacted) for any other text.
ai::AiProvider parse_provider_argument(const std::string& text);

// Points at the state's vault and masking session; valid while `state` is.
ai::ModelCallContext model_call_context(app::AppState& state);

// The credential of one command (see ai::resolve_ai_credential). Throws
// Store "AI_REQUIRES_LOGIN" for a signed-out profile, and the store's and
// vault's errors.
ai::AiCredential resolve_command_credential(app::AppState& state, ai::AiProvider provider,
                                            std::optional<std::string_view> usage_feature);

}  // namespace quorvel::commands
