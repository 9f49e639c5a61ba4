#pragma once
// The credential of a model call. Every credential the program resolves is a
// cloud one: the call goes through the cloud model proxy with the signed-in
// user's access token. A provider key (direct call) exists only when a
// caller supplies one; nothing reads such a key from the synced settings.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ai/chat/chat_request.hpp"

namespace quorvel::vault {
class Vault;
}
namespace quorvel::store {
class LocalStore;
}

namespace quorvel::ai {

struct CloudCredential {
  std::string api_base{};
  std::string access_token{};
  std::string feature{};  // normalised usage feature
  std::string tier{};     // "smart" or "fast"
};

struct ApiKeyCredential {
  std::string key{};
};

using AiCredential = std::variant<CloudCredential, ApiKeyCredential>;

// "ai_assistant" for none, blank, and the assistant's aliases; "dashboards"
// for the dashboard aliases; else the trimmed, ASCII-lower-cased input.
std::string normalize_usage_feature(std::optional<std::string_view> feature);

// "smart" only for "ai_assistant" with the reasoning setting "smart"
// (trimmed, ASCII case ignored); "fast" otherwise.
std::string choose_model_tier(std::string_view feature, std::string_view reasoning_mode);

// The cloud credential of one command for `provider`. Throws Store
// "AI_REQUIRES_LOGIN" without a cloud session, "CLOUD_API_URL_EMPTY", the
// store's error when the profile cannot be read, the vault's error when the
// token cannot. The provider does not change the result while every call
// goes through the proxy.
AiCredential resolve_ai_credential(vault::Vault& vault, store::LocalStore& store, AiProvider provider,
                                   std::optional<std::string_view> usage_feature);

}  // namespace quorvel::ai
