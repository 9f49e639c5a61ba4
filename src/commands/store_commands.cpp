// Workspace, project and connection commands on the current profile's store.

#include <filesystem>

#include "app/command_args.hpp"
#include "commands/command_table.hpp"
#include "import_files/file_databases_dir.hpp"
#include "mcp/manager.hpp"
#include "pii/pii_session.hpp"
#include "store/connection_pins.hpp"
#include "sync/delete_queue.hpp"
#include "sync/mark_dirty.hpp"
#include "store/records.hpp"
#include "store/sync_tables.hpp"
#include "store/writes.hpp"
#include "sync/pending_sync.hpp"
#include "vault/vault.hpp"

namespace quorvel::commands {
namespace {

namespace fs = std::filesystem;
using app::AppHandle;
using app::AppState;

// True when `file` lies inside `folder`, judged on canonical paths so that
// ".." or a symbolic link cannot lead out of it.
bool lies_inside(const fs::path& file, const fs::path& folder) {
  // The error_code overloads keep file system errors from throwing. Such an error yields false,
  // which makes the caller leave the file alone.
  std::error_code error;
  // weakly_canonical also accepts a path whose last parts do not exist, so a database file that is
  // already gone can still be compared.
  const fs::path canonical_file = fs::weakly_canonical(file, error);
  if (error) return false;
  const fs::path canonical_folder = fs::weakly_canonical(folder, error);
  if (error) return false;
  auto file_part = canonical_file.begin();
  // Comparing part by part avoids the trap of a text prefix: with folder /data/dbs, the file
  // /data/dbs-old/a.db fails at "dbs-old", while /data/dbs/a.db matches all folder parts and
  // leaves "a.db" over.
  for (const fs::path& folder_part : canonical_folder) {
    // A folder path ending in a separator yields an empty last part, which no part of the file
    // would match.
    if (folder_part.empty()) continue;
    if (file_part == canonical_file.end() || *file_part != folder_part) return false;
    ++file_part;
  }
  // Something must be left after the folder's parts, so the folder itself does not count as lying
  // inside.
  return file_part != canonical_file.end();
}

// A file database built by the program goes with its connection; files
// elsewhere belong to the user and stay.
void remove_owned_file_database(AppState& state, std::string_view id) {
  try {
    // The path is known only from the stored record, so this must run before the connection is
    // deleted from the store.
    const store::ConnectionRecord record = store::store_get_connection(*state.store.current(), id);
    // Only for SQLite is `database` a file path; for a server engine it names a database and must
    // not be treated as a file.
    if (record.db_type != db::DbType::kSqlite) return;
    const fs::path file(record.database);
    if (!lies_inside(file, import_files::file_databases_dir(state.store.current()->dir()))) return;
    std::error_code ignored;
    // Removes the resolved path, the same form that was checked above, so for a symbolic link the
    // target goes and not the link. A failed removal is ignored and does not stop the deletion of
    // the connection.
    fs::remove(fs::weakly_canonical(file, ignored), ignored);
  } catch (const core::AppError&) {
    // A connection that cannot be read owns no file here.
  }
}

// The database password, SSH password and key passphrase; a missing entry
// or a vault failure leaves the rest to go on.
void remove_connection_secrets(vault::Vault& vault, const std::string& id) {
  // The bare id is the entry of the database password. For id "c1" the names are "c1",
  // "ssh-password:c1" and "ssh-passphrase:c1"; they must match the names used when the secrets are
  // stored, or entries stay behind.
  for (const std::string& name : {id, "ssh-password:" + id, "ssh-passphrase:" + id}) {
    try {
      vault.remove(name);
    } catch (const core::AppError&) {
    }
  }
}

store::WorkspaceRecord save_workspace(const AppHandle& app, AppState& state, const store::WorkspaceInput& input) {
  // The store is fetched once and held, so the write and the dirty mark reach the same store even
  // if the current profile changes in between.
  const store::SharedStore local = state.store.current();
  store::WorkspaceRecord record = store::store_upsert_workspace(*local, input);
  // Uses the id of the returned record, not of the input, so the mark names the row that was
  // actually written.
  sync::mark_dirty(app, state, *local, "workspace", record.id);
  return record;
}

store::ProjectRecord save_project(const AppHandle& app, AppState& state, const store::ProjectInput& input) {
  const store::SharedStore local = state.store.current();
  store::ProjectRecord record = store::store_upsert_project(*local, input);
  // As for a workspace, the mark follows the write: if the upsert throws, nothing is marked for
  // synchronisation.
  sync::mark_dirty(app, state, *local, "project", record.id);
  return record;
}

void delete_project(const AppHandle& app, AppState& state, const std::string& id) {
  const store::SharedStore local = state.store.current();
  // Queued before the cascade, because the call gets only the id and can find what belongs to the
  // project only while its rows are still in the store.
  sync::queue_project_deletes(*local, id);
  store::store_delete_project_cascade(*local, id);
  // There is no record left to mark dirty, so the deletion is announced as pending work instead.
  sync::mark_pending_sync(app, *state.vault);
}

void delete_workspace(const AppHandle& app, AppState& state, const std::string& id) {
  const store::SharedStore local = state.store.current();
  // The store lists projects of all workspaces, so they are filtered here. Each project of this
  // workspace is queued before the cascade below removes it.
  for (const store::ProjectRecord& project : store::store_list_projects(*local)) {
    if (project.workspace_id == id) sync::queue_project_deletes(*local, project.id);
  }
  // The loop covers only the projects; the workspace needs its own entry in the queue.
  store::store_add_pending_delete(*local, "workspace", id);
  store::store_delete_workspace_cascade(*local, id);
  sync::mark_pending_sync(app, *state.vault);
}

void delete_connection(const AppHandle& app, AppState& state, const std::string& id) {
  const store::SharedStore local = state.store.current();
  // The steps up to the cascade run while the connection is still stored: the child deletes are
  // collected from the store, and the owned file is found through the connection's record. Moving
  // the cascade up would leave both with nothing to read.
  sync::queue_connection_child_deletes(*local, id);
  pii::forget_connection_privacy(*state.pii_session, id);
  remove_owned_file_database(state, id);
  remove_connection_secrets(*state.vault, id);
  store::store_delete_connection_cascade(*local, id);
  // Runs after the cascade, so it already sees the store without this connection.
  mcp::close_unshared_mcp_connections(state);
  sync::mark_pending_sync(app, *state.vault);
}

bool toggle_connection_pin(const AppHandle& app, AppState& state, const std::string& id) {
  const store::SharedStore local = state.store.current();
  // The returned flag is the state after the toggle. Calling twice therefore restores the first
  // state, so a repeated request is not harmless.
  const bool pinned = store::store_toggle_connection_pin(*local, id);
  sync::mark_dirty(app, state, *local, "connection", id);
  return pinned;
}

}  // namespace

void register_store_commands(app::CommandTable& table) {
  using namespace app::args;
  using app::sync_command;
  // The list commands are plain reads, so short lambdas on the current store are enough; they
  // neither mark anything dirty nor need the handle.
  table.add(sync_command(
      "list_connections", [](AppState& s) { return store::store_list_connections(*s.store.current()); }, state()));
  table.add(sync_command(
      "list_projects", [](AppState& s) { return store::store_list_projects(*s.store.current()); }, state()));
  table.add(sync_command(
      "list_workspaces", [](AppState& s) { return store::store_list_workspaces(*s.store.current()); }, state()));
  table.add(sync_command("save_workspace", &save_workspace, handle(), state(), named<store::WorkspaceInput>("input")));
  table.add(sync_command("save_project", &save_project, handle(), state(), named<store::ProjectInput>("input")));
  table.add(sync_command("delete_project", &delete_project, handle(), state(), named<std::string>("id")));
  table.add(sync_command("delete_workspace", &delete_workspace, handle(), state(), named<std::string>("id")));
  table.add(sync_command("delete_connection", &delete_connection, handle(), state(), named<std::string>("id")));
  table.add(sync_command("toggle_connection_pin", &toggle_connection_pin, handle(), state(), named<std::string>("id")));
  // Takes the same three values that app_error_to_string reports for an unknown host, as
  // SSH_HOST_UNKNOWN|host|port|fingerprint, so an answer to that error can be passed straight
  // back. The port is a 16-bit number and cannot exceed 65535.
  table.add(sync_command(
      "trust_ssh_host",
      [](AppState& s, const std::string& host, std::uint16_t port, const std::string& fingerprint) {
        store::store_trust_ssh_host(*s.store.current(), host, port, fingerprint);
      },
      state(), named<std::string>("host"), named<std::uint16_t>("port"), named<std::string>("fingerprint")));
}

}  // namespace quorvel::commands
