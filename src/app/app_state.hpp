#pragma once
// The one managed state object given to every command. Areas add their
// shared parts here as they are built; setup creates it once.

#include <filesystem>
#include <memory>
#include <mutex>

#include "ai/analyses/turn_metrics.hpp"
#include "ai/enrichment/enrichment_selection.hpp"
#include "ai/gemini/gemini_cache_table.hpp"
#include "ai/request_registry.hpp"
#include "app/app_handle.hpp"
#include "app/sync_control.hpp"
#include "core/folder_lock.hpp"
#include "core/keyed_mutex_table.hpp"
#include "db/provider/live_connection.hpp"
#include "pii/pii_session.hpp"
#include "schema_index/schema_index_state.hpp"
#include "service_oauth/service_context.hpp"
#include "store/local_store.hpp"
#include "vault/vault.hpp"

namespace quorvel::mcp {
struct RunningMcpServer;
}

namespace quorvel::app {

// The MCP server of the run (built by the area above the application, which
// owns the record's type): at most one, and the lock that serialises start,
// stop, token renewal and status reads, held across a whole start.
struct McpServerManager {
  std::mutex mutex;  // guards running
  std::shared_ptr<mcp::RunningMcpServer> running{};
  // Serialises the read-change-write of mcp-settings.json, so two changes
  // never lose one another.
  std::mutex settings_mutex;
};

struct AppState {
  AppHandle app;
  // The application data folder (not a profile folder); never changes.
  std::filesystem::path data_dir{};
  // The current profile's local store; replaced when the profile changes.
  store::StoreHandle store;
  // The current profile's secrets; pointed at another profile's file when
  // the profile changes.
  std::shared_ptr<vault::Vault> vault = std::make_shared<vault::Vault>();
  // The open database connections by connection id.
  std::shared_ptr<db::LiveConnectionRegistry> connections = std::make_shared<db::LiveConnectionRegistry>();
  // The privacy-masking session; its connections are forgotten when the
  // profile changes.
  std::shared_ptr<pii::GuardedPiiSession> pii_session = std::make_shared<pii::GuardedPiiSession>();
  // Running assistant requests and queries by request id, for cancelling.
  std::shared_ptr<ai::AiRequestRegistry> ai_requests = std::make_shared<ai::AiRequestRegistry>();
  std::shared_ptr<ai::AiRequestRegistry> query_requests = std::make_shared<ai::AiRequestRegistry>();
  // The turn-metrics file's writer, which serialises the recordings.
  std::shared_ptr<ai::TurnMetricsLog> turn_metrics = std::make_shared<ai::TurnMetricsLog>();
  // Cloud synchronisation's scheduler, run gate and trigger durations; shared
  // with the timer callbacks and tasks that outlive a command.
  std::shared_ptr<SyncControl> sync = std::make_shared<SyncControl>();
  // Pending outside-service sign-ins, token renewal locks and the services'
  // hosts; lost when the process ends.
  std::shared_ptr<service_oauth::ServiceOAuthContext> service_oauth =
      std::make_shared<service_oauth::ServiceOAuthContext>();
  // The Gemini context caches made with the current profile's key; emptied
  // when the profile changes.
  std::shared_ptr<ai::GeminiContextCache> gemini_cache = std::make_shared<ai::GeminiContextCache>();
  // The schema index's caches, jobs and embedding model of the current
  // profile; replaced when the profile changes.
  schema_index::SchemaIndexHandle schema_index{};
  // The local MCP server for outside assistants. Its files lie in the data
  // folder, common to all profiles, so a profile switch keeps it.
  std::shared_ptr<McpServerManager> mcp = std::make_shared<McpServerManager>();
  // The connections whose given-up enrichment tables had their one new
  // chance in this process; kept across profile switches.
  std::shared_ptr<ai::EnrichmentRetryMarks> enrichment_retry_marks = std::make_shared<ai::EnrichmentRetryMarks>();
  // One lock per schema repository folder (schema/repo_locks.hpp). The
  // repositories lie in project folders, so a profile switch keeps it.
  std::shared_ptr<core::KeyedMutexTable<core::FolderLock>> schema_repo_locks =
      std::make_shared<core::KeyedMutexTable<core::FolderLock>>();
};

// The current profile's folder (that of its local store).
inline std::filesystem::path current_profile_dir(const AppState& state) { return state.store.current()->dir(); }

}  // namespace quorvel::app
