#pragma once
// The platform's model configuration: after every completed synchronisation
// run the account's provider and models are written into the model part of
// the profile's settings, and the user's own provider keys leave the vault.

#include <string>
#include <string_view>

#include "cloud/cloud_access.hpp"
#include "sync/sync_target.hpp"

namespace quorvel::sync {

// The answer of GET /me/ai-config. Missing or null texts read as empty,
// missing flags as false.
struct MeAiConfig {
  std::string provider{};
  std::string openai_model{};
  std::string gemini_model{};
  std::string gemini_smart_model{};
  bool enabled = false;
  bool configured = false;
  bool operator==(const MeAiConfig&) const = default;
};

// Reads the answer text. Throws Store "cloud json: {}; body={}" for one that
// does not read (a member given twice, a flag that is not a boolean).
MeAiConfig fetch_platform_ai_config(const std::string& text);

// Deletes the vault entry "ai-{provider}". Throws the vault's error.
void delete_provider_key_from_vault(vault::Vault& vault, std::string_view provider);

// Fetches the configuration and applies it to `target`'s profile. Never
// throws: the outcome is one "[cloud sync]" line, "platform AI config
// applied ..." or "platform AI config apply failed: {}" (redacted).
void apply_platform_ai_config(const SyncTarget& target, const cloud::CloudAccess& access);

}  // namespace quorvel::sync
