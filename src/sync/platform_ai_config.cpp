/*
 * Takes the account's model configuration from the cloud into the local profile. The answer is
 * first read into a struct whose texts may be missing, then flattened to plain values, and only
 * the model part of the stored settings is rebuilt from it. The order matters: the fetch comes
 * first, so when it fails neither the vault's provider keys nor the profile has been touched.
 * Application errors end in a log line, not in the caller.
 */
#include "sync/platform_ai_config.hpp"

#include <fmt/format.h>

#include "core/ascii_text.hpp"
#include "core/log.hpp"
#include "core/unicode_text.hpp"
#include "store/profile.hpp"
#include "cloud/cloud_answer.hpp"

namespace quorvel::sync {
namespace {

// The answer as it may arrive: texts null or absent.
struct MeAiConfigAnswer {
  std::optional<std::string> provider{};
  std::optional<std::string> openai_model{};
  std::optional<std::string> gemini_model{};
  std::optional<std::string> gemini_smart_model{};
  bool enabled = false;
  bool configured = false;
};

// Maps the cloud's camel-case member names to these fields. The pointer parameter is unnamed and
// serves only to select this overload by type.
constexpr auto record_description(const MeAiConfigAnswer*) {
  using M = MeAiConfigAnswer;
  return core::describe_record<M>("MeAiConfig", core::field("provider", &M::provider),
                                  core::field("openaiModel", &M::openai_model),
                                  core::field("geminiModel", &M::gemini_model),
                                  core::field("geminiSmartModel", &M::gemini_smart_model),
                                  core::field("enabled", &M::enabled), core::field("configured", &M::configured));
}

std::string trimmed(const std::string& text) { return std::string(core::trim_unicode_white_space(text)); }

// Folds the provider to one of two values: " Gemini " is trimmed and matched in any ASCII case to
// give "gemini", and everything else, a missing provider included, gives "openai".
// auto_execute_queries is not in the answer, so the stored value is carried over.
store::AiSettings model_settings_of(const MeAiConfig& config, const store::AiSettings& stored) {
  const bool gemini = core::equals_ignoring_ascii_case(core::trim_unicode_white_space(config.provider), "gemini");
  return store::AiSettings{.provider = gemini ? "gemini" : "openai",
                           .openai_model = trimmed(config.openai_model),
                           .gemini_model = trimmed(config.gemini_model),
                           .gemini_smart_model = trimmed(config.gemini_smart_model),
                           .auto_execute_queries = stored.auto_execute_queries,
                           .configured = config.enabled && config.configured};
}

}  // namespace

MeAiConfig fetch_platform_ai_config(const std::string& text) {
  const MeAiConfigAnswer answer = cloud::read_cloud_answer<MeAiConfigAnswer>(text);
  return MeAiConfig{.provider = answer.provider.value_or(""),
                    .openai_model = answer.openai_model.value_or(""),
                    .gemini_model = answer.gemini_model.value_or(""),
                    .gemini_smart_model = answer.gemini_smart_model.value_or(""),
                    .enabled = answer.enabled,
                    .configured = answer.configured};
}

void delete_provider_key_from_vault(vault::Vault& vault, std::string_view provider) {
  vault.remove(fmt::format("ai-{}", provider));
}

void apply_platform_ai_config(const SyncTarget& target, const cloud::CloudAccess& access) {
  try {
    const MeAiConfig config = fetch_platform_ai_config(cloud::fetch_cloud_text(access, "GET", "/me/ai-config", net::Resend::kAfterAnyFailure));
    for (const std::string_view provider : {"openai", "gemini"}) {
      // Each removal has its own try, so a failure for one provider still lets the other be
      // removed.
      try {
        delete_provider_key_from_vault(*target.vault, provider);
      } catch (const core::AppError&) {
        // The settings are still written.
      }
    }
    // Reads the whole settings and replaces only ai, so that the write below puts the other
    // settings back as they were.
    store::AppSettings settings = store::store_get_user_profile(*target.store).settings;
    settings.ai = model_settings_of(config, settings.ai);
    store::store_update_user_profile(*target.store, store::UserProfileInput{.settings = settings});
    core::log_line("cloud sync", fmt::format("platform AI config applied provider={} configured={} openai_model={} "
                                             "gemini_model={}",
                                             settings.ai.provider, settings.ai.configured ? "true" : "false",
                                             settings.ai.openai_model, settings.ai.gemini_model));
  } catch (const core::AppError& error) {
    core::log_line("cloud sync", fmt::format("platform AI config apply failed: {}", error.what()));
  }
}

}  // namespace quorvel::sync
