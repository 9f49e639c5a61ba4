/*
 * Builds the credential for a model call from the stored profile and the vault.
 * resolve_ai_credential gathers the base URL, token and reasoning setting, normalises the usage
 * feature, and derives the tier from that feature.
 */
#include "ai/provider/credential.hpp"

#include "core/app_error.hpp"
#include "core/ascii_text.hpp"
#include "core/unicode_text.hpp"
#include "store/app_settings.hpp"
#include "store/profile.hpp"
#include "vault/signed_in_user.hpp"
#include "vault/vault.hpp"

namespace quorvel::ai {

std::string normalize_usage_feature(std::optional<std::string_view> feature) {
  // A missing feature takes the default name, and a blank one becomes empty after trimming; both
  // end up as "ai_assistant".
  const std::string normalised = core::ascii_lower(core::trim_unicode_white_space(feature.value_or("ai_assistant")));
  if (normalised.empty() || normalised == "agent" || normalised == "ai_chat" || normalised == "assistant" ||
      normalised == "ai-assistant") {
    return "ai_assistant";
  }
  if (normalised == "dashboard" || normalised == "dashboards" || normalised == "analytics_dashboard") {
    return "dashboards";
  }
  return normalised;
}

std::string choose_model_tier(std::string_view feature, std::string_view reasoning_mode) {
  // Compares the feature exactly, so it has to be normalised first: "agent" passed raw would get
  // "fast".
  const bool smart = feature == "ai_assistant" &&
                     core::ascii_lower(core::trim_unicode_white_space(reasoning_mode)) == "smart";
  return smart ? "smart" : "fast";
}

AiCredential resolve_ai_credential(vault::Vault& vault, store::LocalStore& store, AiProvider /*provider*/,
                                   std::optional<std::string_view> usage_feature) {
  // Checked first, so a signed-out user gets the login error before the profile or the token is
  // read.
  if (!vault::has_cloud_session(vault)) throw core::AppError::store("AI_REQUIRES_LOGIN");
  const store::UserProfile profile = store::store_get_user_profile(store);
  std::string base = store::resolve_cloud_api_base_url(profile.settings.cloud_api_url);
  if (base.empty()) throw core::AppError::store("CLOUD_API_URL_EMPTY");
  std::string token = vault.get("cloud-access-token");
  std::string feature = normalize_usage_feature(usage_feature);
  std::string tier = choose_model_tier(feature, profile.settings.ai_reasoning_mode);
  return CloudCredential{std::move(base), std::move(token), std::move(feature), std::move(tier)};
}

}  // namespace quorvel::ai
