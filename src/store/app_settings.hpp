#pragma once
// The user's settings record and the cloud API base address. `AppSettings`
// is stored per profile in the store's profile row. Reading and writing
// follow the record rules of core/json.hpp.

#include <cstdint>
#include <optional>
#include <string>

#include "core/record.hpp"

namespace quorvel::store {

// The vendor's cloud API base address, without a trailing slash.
inline constexpr std::string_view kBuiltInCloudApiUrl = "https://api.quorvel.app/api/v1";
// The vendor's web site (shared links' pages), host only. Neither the
// settings nor the environment change it.
inline constexpr std::string_view kBuiltInCloudWebUrl = "https://quorvel.app";

// QUORVEL_CLOUD_API_URL trimmed of white space and trailing "/", when that
// leaves something; otherwise the built-in address. Reads the environment on
// every call.
std::string default_cloud_api_url();

// The cloud address to use for the profile's configured address: the
// environment override first, then the built-in address when
// QUORVEL_CLOUD_ENV is "production", then the configured address trimmed,
// then `default_cloud_api_url`. Never empty.
std::string resolve_cloud_api_base_url(std::string_view configured);

struct AiSettings {
  std::string provider = "openai";
  std::string openai_model{};
  std::string gemini_model{};
  std::string gemini_smart_model{};
  bool auto_execute_queries = true;
  bool configured = false;
  bool operator==(const AiSettings&) const = default;
};

constexpr auto record_description(const AiSettings*) {
  return core::describe_record<AiSettings>(
      "AiSettings", core::field("provider", &AiSettings::provider),
      core::field("openaiModel", &AiSettings::openai_model), core::field("geminiModel", &AiSettings::gemini_model),
      core::field("geminiSmartModel", &AiSettings::gemini_smart_model),
      core::field("autoExecuteQueries", &AiSettings::auto_execute_queries),
      core::field("configured", &AiSettings::configured));
}

struct AppSettings {
  std::string theme = "dark";
  std::string language = "es";
  std::string timezone{};
  std::string ui_style = "default";
  std::string ui_density = "comfortable";
  std::uint32_t default_timeout_secs = 30;
  std::uint32_t editor_font_size = 13;
  bool editor_word_wrap = false;
  bool auto_format_sql = true;
  bool confirm_destructive = true;
  std::uint32_t query_history_limit = 200;
  std::uint32_t sidebar_width = 340;
  bool bottom_panel_open = true;
  std::uint32_t bottom_panel_height = 280;
  bool auto_connect_last = false;
  std::uint32_t default_page_size = 100;
  AiSettings ai{};
  std::string ai_reasoning_mode = "fast";
  bool cloud_enabled = false;
  // Computed when the record is made, so a stored record keeps the address
  // that was in force then.
  std::string cloud_api_url = default_cloud_api_url();
  bool operator==(const AppSettings&) const = default;
};

constexpr auto record_description(const AppSettings*) {
  using S = AppSettings;
  return core::describe_record<S>(
      "AppSettings", core::field("theme", &S::theme), core::field("language", &S::language),
      core::field("timezone", &S::timezone), core::field("uiStyle", &S::ui_style),
      core::field("uiDensity", &S::ui_density), core::field("defaultTimeoutSecs", &S::default_timeout_secs),
      core::field("editorFontSize", &S::editor_font_size), core::field("editorWordWrap", &S::editor_word_wrap),
      core::field("autoFormatSql", &S::auto_format_sql), core::field("confirmDestructive", &S::confirm_destructive),
      core::field("queryHistoryLimit", &S::query_history_limit), core::field("sidebarWidth", &S::sidebar_width),
      core::field("bottomPanelOpen", &S::bottom_panel_open),
      core::field("bottomPanelHeight", &S::bottom_panel_height),
      core::field("autoConnectLast", &S::auto_connect_last), core::field("defaultPageSize", &S::default_page_size),
      core::field("ai", &S::ai), core::field("aiReasoningMode", &S::ai_reasoning_mode),
      core::field("cloudEnabled", &S::cloud_enabled), core::field("cloudApiUrl", &S::cloud_api_url));
}

}  // namespace quorvel::store
