#include "account/guest_merge.hpp"

#include <string>
#include <utility>
#include <vector>

#include "account/folder_copy.hpp"
#include "store/library.hpp"
#include "store/local_store.hpp"
#include "store/profile.hpp"
#include "store/records.hpp"
#include "store/sync_tables.hpp"
#include "store/writes.hpp"
#include "vault/signed_in_user.hpp"
#include "vault/vault.hpp"

namespace quorvel::account {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBlobResources[] = {"business_rules", "business_memory"};
constexpr std::string_view kCarriedFolders[] = {"schema-repos", "schema-rag"};

fs::path guest_dir_of(const app::AppState& state) { return state.store.root() / store::kGuestFolderName; }

// The settings as stored, with no password (the vault's, carried apart);
// the SSH secrets never go. A setting that could not be read stops the
// merge rather than land as no tunnel or no masking.
db::ConnectionInput connection_input_of(const store::ConnectionRecord& record) {
  // Refuses, naming the setting, a connection whose SSH or privacy settings
  // could not be read, as opening it would.
  store::connection_target(record);
  db::ConnectionInput input{.id = record.id,
                            .project_id = record.project_id,
                            .name = record.name,
                            .db_type = record.db_type,
                            .host = record.host,
                            .port = record.port,
                            .username = record.username,
                            .database = record.database,
                            .ssl_mode = record.ssl_mode,
                            .pinned = record.pinned,
                            .timeout_secs = record.timeout_secs,
                            .schema_path = record.schema_path,
                            .schema = record.schema,
                            .read_only = record.read_only,
                            .privacy = record.privacy};
  if (record.ssh) {
    input.ssh = db::SshInput{.enabled = true,
                             .host = record.ssh->host,
                             .port = record.ssh->port,
                             .username = record.ssh->username,
                             .auth = record.ssh->auth,
                             .key_path = record.ssh->key_path};
  } else {
    input.ssh = db::SshInput{.enabled = false};
  }
  return input;
}

// Rows 1 to 3; the guest connections' ids in list order.
std::vector<std::string> copy_settings(store::LocalStore& guest, store::LocalStore& account) {
  for (const store::WorkspaceRecord& workspace : store::store_list_workspaces(guest)) {
    store::store_upsert_workspace(account, store::WorkspaceInput{.id = workspace.id,
                                                                 .name = workspace.name,
                                                                 .pinned = workspace.pinned,
                                                                 .shared = workspace.shared,
                                                                 .sync_settings = workspace.sync_settings});
  }
  for (const store::ProjectRecord& project : store::store_list_projects(guest)) {
    store::store_upsert_project(account, store::ProjectInput{.id = project.id,
                                                             .workspace_id = project.workspace_id,
                                                             .name = project.name,
                                                             .pinned = project.pinned,
                                                             .schema_path = project.schema_path});
  }
  std::vector<std::string> connection_ids;
  for (const store::ConnectionRecord& connection : store::store_list_connections(guest)) {
    store::store_upsert_connection(account, connection_input_of(connection));
    connection_ids.push_back(connection.id);
  }
  return connection_ids;
}

// Rows 4 to 8 for one connection.
void copy_library(store::LocalStore& guest, store::LocalStore& account, const std::string& connection_id) {
  for (const store::QueryFolder& folder : store::store_list_query_folders(guest, connection_id)) {
    store::store_upsert_query_folder(account, folder);
  }
  for (const store::QueryFavorite& favorite : store::store_list_query_favorites(guest, connection_id)) {
    store::store_upsert_query_favorite(account, favorite);
  }
  for (const store::Dashboard& dashboard : store::store_list_dashboards(guest, connection_id)) {
    store::store_upsert_dashboard(account, dashboard);
  }
  for (const std::string_view resource : kBlobResources) {
    const std::optional<store::SyncBlob> blob = store::store_get_sync_blob(guest, resource, connection_id);
    if (!blob) continue;
    store::store_upsert_sync_blob(account, resource, connection_id, blob->payload, blob->updated_at);
    store::store_insert_sync_dirty(account, resource, connection_id);
  }
}

std::string active_user_or_fail(const app::AppState& state) {
  std::optional<std::string> user_id = vault::read_active_user(state.store.root());
  if (!user_id) throw core::AppError::store("NO_ACTIVE_USER");
  return *user_id;
}

// Row 9: never fails; a password that cannot be read stays behind, and
// none goes when the account's vault cannot be written.
void copy_passwords(app::AppState& state, const std::vector<std::string>& connection_ids) {
  if (connection_ids.empty()) return;
  std::unique_ptr<vault::Vault> guest_vault;
  try {
    guest_vault = state.vault->open_beside(guest_dir_of(state));
  } catch (const core::AppError&) {
    return;
  }
  std::vector<std::pair<std::string, std::string>> passwords;
  for (const std::string& id : connection_ids) {
    try {
      passwords.emplace_back(id, guest_vault->get(id));
    } catch (const core::AppError&) {
      // Not there: this connection goes without it.
    }
  }
  if (passwords.empty()) return;
  // One rewrite for them all: entry by entry, each write re-sealed a file
  // grown by every password before it. A failed write carries none.
  try {
    state.vault->set_many(passwords);
  } catch (const core::AppError&) {
    // The merge goes on without them, as it would without any one of them.
  }
}

}  // namespace

GuestDataSummary guest_data_summary(const app::AppState& state) {
  const fs::path file = guest_dir_of(state) / store::kStoreFileName;
  std::error_code missing;
  if (!fs::exists(file, missing)) return GuestDataSummary{};
  const store::StoreFileCounts counts = store::read_store_file_counts(file);
  if (!counts.has_data) return GuestDataSummary{};
  return GuestDataSummary{.has_data = true,
                          .workspaces = counts.workspaces,
                          .projects = counts.projects,
                          .connections = counts.connections};
}

void merge_guest_data(app::AppState& state) {
  const store::SharedStore guest = store::open_store(guest_dir_of(state));
  const store::SharedStore account = state.store.current();
  const std::vector<std::string> connection_ids = copy_settings(*guest, *account);
  for (const std::string& id : connection_ids) copy_library(*guest, *account, id);
  // The passwords go into the current vault, which must be the account's.
  active_user_or_fail(state);
  copy_passwords(state, connection_ids);
  for (const std::string_view folder : kCarriedFolders) {
    const fs::path source = guest_dir_of(state) / folder;
    std::error_code missing;
    if (!fs::is_directory(source, missing)) continue;
    const fs::path target = vault::user_profile_dir(state.store.root(), active_user_or_fail(state)) / folder;
    copy_dir_recursive(source, target);
  }
}

}  // namespace quorvel::account
