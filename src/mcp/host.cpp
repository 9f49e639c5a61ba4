#include "mcp/host.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/app_state.hpp"
#include "core/app_error.hpp"
#include "core/ascii_text.hpp"
#include "core/unicode_text.hpp"
#include "db/provider/open_connection.hpp"
#include "mcp/mcp_files.hpp"
#include "store/connection_secrets.hpp"

namespace quorvel::mcp {
namespace {

app::AppState& host_state(const app::AppHandle& app) {
  app::AppState* state = app.try_app_state();
  if (state == nullptr) throw core::AppError::store("the application is not set up yet");
  return *state;
}

}  // namespace

std::vector<store::ConnectionRecord> McpToolHost::list_assistant_connections() const {
  const app::AppState* state = app_.try_app_state();
  if (state == nullptr) return {};
  const McpSettings settings = load_mcp_settings(state->data_dir);
  if (!settings.enabled) return {};
  std::vector<store::ConnectionRecord> records;
  try {
    records = store::store_list_connections(*state->store.current());
  } catch (const std::exception&) {
    return {};
  }
  std::erase_if(records, [&](const store::ConnectionRecord& record) {
    return std::find(settings.connection_ids.begin(), settings.connection_ids.end(), record.id) ==
           settings.connection_ids.end();
  });
  return records;
}

db::SharedLiveConnection McpToolHost::resolve_shared_connection(const std::string& id) {
  const std::vector<store::ConnectionRecord> shared = list_assistant_connections();
  const auto found = std::find_if(shared.begin(), shared.end(), [&](const auto& record) { return record.id == id; });
  if (found == shared.end()) {
    throw core::AppError::security(
        "That connection is not shared with assistants. Turn it on in Quorvel → Settings → MCP.");
  }
  store::ConnectionRecord record = *found;
  record.read_only = true;
  std::string signature;
  try {
    signature = core::to_json_text(record);
  } catch (const std::exception&) {
  }
  std::lock_guard lock(cache_mutex_);
  if (const auto cached = cache_.find(id); cached != cache_.end() && cached->second.signature == signature) {
    return cached->second.connection;
  }
  db::SharedLiveConnection connection = open_read_only(record);
  // The older connection is released here, or by the last call still using it.
  cache_[id] = CachedConnection{.signature = std::move(signature), .connection = connection};
  return connection;
}

db::SharedLiveConnection McpToolHost::open_read_only(const store::ConnectionRecord& record) {
  app::AppState& state = host_state(app_);
  const std::string password = state.vault->get(record.id);
  const store::SharedStore store = state.store.current();
  const auto secrets =
      store::resolve_stored_connection_secrets(*store, *state.vault, record.id, record.ssh, std::nullopt);
  try {
    return db::open_pooled_connection(store::connection_target(record), password, secrets, app_.runtime()).connection;
  } catch (const core::AppError& error) {
    if (error.kind() != core::AppErrorKind::kSshHostUnknown && error.kind() != core::AppErrorKind::kSshHostChanged) {
      throw;
    }
    throw core::AppError::ssh(fmt::format(
        "The SSH server {} is not trusted yet. Connect to this connection once in Quorvel and accept its key.",
        error.host_key().host));
  }
}

schema_index::BusinessRulesStore McpToolHost::load_connection_business_rules(std::string_view id) const {
  return schema_index::load_business_rules(app::current_profile_dir(host_state(app_)), id);
}

pii::PiiSessionGuard McpToolHost::lock_pii_session() const {
  return pii::lock_pii_session(*host_state(app_).pii_session);
}

std::optional<std::string> tool_string_argument(const core::Json& arguments, std::string_view key) {
  if (!arguments.is_object()) return std::nullopt;
  const core::Json* value = core::find_member(arguments, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string_view trimmed = core::trim_unicode_white_space(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::variant<store::ConnectionRecord, std::string> resolve_connection_argument(const McpToolHost& host,
                                                                               const core::Json& arguments) {
  const std::optional<std::string> wanted = tool_string_argument(arguments, "connection");
  if (!wanted) return std::string("Missing \"connection\". Call list_connections first.");
  const std::vector<store::ConnectionRecord> shared = host.list_assistant_connections();
  for (const auto& record : shared) {
    if (record.id == *wanted) return record;
  }
  for (const auto& record : shared) {
    if (core::equals_ignoring_ascii_case(record.name, *wanted)) return record;
  }
  if (shared.empty()) return std::string(kNothingSharedText);
  std::string names;
  for (const auto& record : shared) {
    if (!names.empty()) names += ", ";
    names += record.name;
  }
  return fmt::format("Unknown connection \"{}\". Available: {}.", *wanted, names);
}

}  // namespace quorvel::mcp
