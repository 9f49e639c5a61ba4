/*
 * Writes a pull answer into the local store, parents before children: workspaces, projects,
 * connections, then what hangs on connections, the settings and the tombstones. The record kinds
 * pass through apply_kind, which checks id, skip set and parent and then calls a lambda that
 * builds the input, drops a pending delete and upserts. A LocalIdIndex built right after the
 * workspaces answers the later questions about what may sync. A second entry point clears out
 * superfluous local workspaces after a first pull.
 */
#include "sync/apply.hpp"

#include <algorithm>
#include <map>

#include "core/json.hpp"
#include "core/time_stamp.hpp"
#include "schema_index/business_rules.hpp"
#include "store/library.hpp"
#include "store/profile.hpp"
#include "store/records.hpp"
#include "store/writes.hpp"
#include "sync/password_destination.hpp"
#include "sync/pulled_record.hpp"
#include "sync/sync_index.hpp"

namespace quorvel::sync {
namespace {

using store::DirtyKey;

// Swallows core::AppError only; any other exception type still leaves the apply.
void ignore_store_failure(auto&& step) {
  try {
    step();
  } catch (const core::AppError&) {
    // A best-effort step of the apply: the record, or the next run, goes on.
  }
}

// How one kind of pulled record is found and written.
struct PulledKind {
  // Also the resource half of the key looked up in the skip set, so it has to be spelled as in the
  // dirty keys.
  std::string_view resource{};
  std::string_view missing_id{};      // the Store error of a record without "id"
  std::string_view parent_key{};      // "" for workspaces
  std::string_view missing_parent{};  // the Store error of a record without it
};

// Steps 1 to 3 of every record, in array order: its id (required), the skip
// set, its parent (required unless skipped); then `write(record, id,
// parent)`, which gates, works out the values and writes.
template <typename Write>
void apply_kind(const SyncTarget& target, const PulledKind& kind, const std::vector<core::RawJson>& records,
                const std::set<DirtyKey>& skip, Write write) {
  for (const core::RawJson& raw : records) {
    throw_if_cancelled(target.cancel);
    const PulledRecord record(raw);
    const std::optional<std::string> id = record.text("id");
    if (!id) throw core::AppError::store(std::string(kind.missing_id));
    // Tested before the parent, so a skipped record without a parent does not stop the run, while
    // one without an id already has.
    if (store::sync_key_set_contains(skip, kind.resource, *id)) continue;
    std::string parent;
    // Workspaces leave both parent fields empty, so no parent is read and the lambda receives "".
    if (!kind.parent_key.empty()) {
      const std::optional<std::string> found = record.text(kind.parent_key);
      if (!found) throw core::AppError::store(std::string(kind.missing_parent));
      parent = *found;
    }
    write(record, *id, parent);
  }
}

// The local projects by id, read once for the projects step; a failing read
// counts as no local project.
std::map<std::string, store::ProjectRecord> local_projects(store::LocalStore& store) {
  std::map<std::string, store::ProjectRecord> projects;
  try {
    for (store::ProjectRecord& project : store::store_list_projects(store)) {
      projects.insert_or_assign(project.id, std::move(project));
    }
  } catch (const core::AppError&) {
  }
  return projects;
}

// A failing read looks the same as having no connection. Before the upsert that means there is no
// local row to merge; after it, the missing row makes the caller drop the kept password.
std::optional<store::ConnectionRecord> local_connection(store::LocalStore& store, const std::string& id) {
  try {
    return store::store_get_connection(store, id);
  } catch (const core::AppError&) {
    return std::nullopt;
  }
}

// The pulled settings with this machine's model settings and cloud address:
// neither ever comes from the cloud (the address says where the tokens go).
std::optional<store::AppSettings> pulled_settings(const core::RawJson& raw, const store::UserProfile& local) {
  // Only the typed read below is guarded; an exception from this parse goes on to the caller.
  core::Json copy = core::parse_json(raw.text);
  // Replaced before the typed read, so a pulled "ai" section can neither reach the result nor make
  // that read fail. A value that is not an object goes to the reader unchanged.
  if (copy.is_object()) copy["ai"] = core::to_json_value(local.settings.ai);
  try {
    store::AppSettings settings = core::read_json_value<store::AppSettings>(copy);
    settings.cloud_api_url = local.settings.cloud_api_url;
    return settings;
  } catch (const core::JsonReadError&) {
    // The caller's input then carries no settings, but the pulled profile fields are still
    // written.
    return std::nullopt;
  }
}

// Settings and profile share one update, and the half that was not pulled stays unset in the
// input. Store errors are not swallowed here, so a failing update ends the apply before any
// tombstone is handled.
void apply_settings_and_profile(store::LocalStore& store, const SyncPullResponse& pull) {
  const bool has_settings = pull.settings.has_value();
  const bool has_profile = pull.profile.has_value();
  if (!has_settings && !has_profile) return;
  store::UserProfileInput input;
  if (has_settings) input.settings = pulled_settings(*pull.settings, store::store_get_user_profile(store));
  if (has_profile) {
    const PulledRecord profile(*pull.profile);
    input.display_name = profile.text("displayName");
    input.email = profile.text("email");
    input.bio = profile.text("bio");
  }
  store::store_update_user_profile(store, input);
}

// Runs as two separate best-effort steps, so failing to clear the pending delete does not prevent
// the deletion itself. The pending delete goes first because the cloud already knows of this
// deletion. A resource matching no branch only loses its pending delete.
void apply_tombstone(const SyncTarget& target, const LocalIdIndex& index, const Tombstone& tombstone) {
  store::LocalStore& store = *target.store;
  const std::string& id = tombstone.id;
  const std::string& resource = tombstone.resource;
  ignore_store_failure([&] { store::store_remove_pending_delete(store, resource, id); });
  ignore_store_failure([&] {
    if (resource == "workspace") {
      store::store_delete_workspace_cascade(store, id);
    } else if (resource == "project") {
      // Projects and connections are deleted only if their sync is enabled in the index; the other
      // kinds are deleted without asking it.
      if (project_sync_enabled(index, id)) store::store_delete_project_cascade(store, id);
    } else if (resource == "connection") {
      if (connection_sync_enabled(index, id)) store::store_delete_connection_cascade(store, id);
    } else if (resource == "folder") {
      store::store_delete_query_folder(store, id);
    } else if (resource == "favorite") {
      store::store_delete_query_favorite(store, id);
    } else if (resource == "dashboard") {
      store::store_delete_dashboard(store, id);
    } else if (resource == "business_rules") {
      store::store_delete_sync_blob(store, resource, id);
      // The rules are held both as a sync blob and in the schema index's store, so both are reset.
      // They share one step: if deleting the blob fails, this save does not run.
      schema_index::save_business_rules_store(*target.schema_index, store.dir(), id,
                                              schema_index::BusinessRulesStore{.version = 0});
    } else if (resource == "business_memory") {
      store::store_delete_sync_blob(store, resource, id);
    }
  });
}

}  // namespace

void apply_pulled_records(const SyncTarget& target, const SyncPullResponse& pull, const std::set<DirtyKey>& skip,
                          const core::Clock& clock) {
  store::LocalStore& store = *target.store;
  // Taken once, so the folders, favorites and dashboards of one run are all given the same time.
  const std::string now = core::now_rfc3339_utc(clock);
  const auto forget_local_delete = [&](std::string_view resource, const std::string& id) {
    // The cloud's record wins over a local deletion not delivered yet.
    ignore_store_failure([&] { store::store_remove_pending_delete(store, resource, id); });
  };

  apply_kind(target, {"workspace", "workspace id"}, pull.workspaces, skip,
             [&](const PulledRecord& record, const std::string& id, const std::string&) {
               const store::WorkspaceInput input = pulled_workspace(record, id);
               forget_local_delete("workspace", id);
               store::store_upsert_workspace(store, input);
             });

  // Built once, after the workspaces: their pulled switches count, while
  // projects and connections written below are unknown to it (allowed).
  const LocalIdIndex index = build_local_id_index(store);

  const std::map<std::string, store::ProjectRecord> projects = local_projects(store);
  apply_kind(target, {"project", "project id", "workspaceId", "workspaceId"}, pull.projects, skip,
             [&](const PulledRecord& record, const std::string& id, const std::string& workspace_id) {
               // Returning here keeps a pending delete queued, because forget_local_delete runs
               // only for a record that is about to be written.
               if (!workspace_syncs_projects(index, workspace_id)) return;
               const auto local = projects.find(id);
               // The upsert replaces every column, so a value of the local row survives only if it
               // is carried over into this input.
               const store::ProjectInput input = pulled_project(
                   record, id, workspace_id,
                   local == projects.end() ? std::nullopt : std::optional<store::ProjectRecord>(local->second));
               forget_local_delete("project", id);
               store::store_upsert_project(store, input);
             });

  apply_kind(target, {"connection", "connection id", "projectId", "projectId"}, pull.connections, skip,
             [&](const PulledRecord& record, const std::string& id, const std::string& project_id) {
               if (!project_sync_enabled(index, project_id)) return;
               // A file path never comes from another machine.
               if (record.text("dbType") == "sqlite") return;
               // Must be read before the upsert overwrites the row: it feeds the merge and is
               // later compared with the stored result.
               const std::optional<store::ConnectionRecord> local = local_connection(store, id);
               const db::ConnectionInput input = pulled_connection(record, id, project_id, local);
               forget_local_delete("connection", id);
               store::store_upsert_connection(store, input);
               // The password kept here was given for the old settings: it must
               // not go to another server or engine, or less protected. The
               // row is read back, so whatever the pull changed counts.
               const std::optional<store::ConnectionRecord> stored = local_connection(store, id);
               // A connection new to this machine has no local row and skips the check. If the row
               // cannot be read back, the destination counts as changed and the password is
               // removed.
               if (local && (!stored || !password_destination_kept(*local, *stored))) {
                 ignore_store_failure([&] { target.vault->remove(id); });
               }
             });

  apply_kind(target, {"folder", "folder id", "connectionId", "folder connectionId"}, pull.folders, skip,
             [&](const PulledRecord& record, const std::string& id, const std::string& connection_id) {
               // For example, a connection first pulled in this run is not in the index, so its
               // folders pass. Favorites use this same switch, dashboards have their own.
               if (!connection_syncs_query_library(index, connection_id)) return;
               const store::QueryFolder folder = pulled_folder(record, id, connection_id, now);
               forget_local_delete("folder", id);
               store::store_upsert_query_folder(store, folder);
             });

  apply_kind(target, {"favorite", "favorite id", "connectionId", "favorite connectionId"}, pull.favorites, skip,
             [&](const PulledRecord& record, const std::string& id, const std::string& connection_id) {
               if (!connection_syncs_query_library(index, connection_id)) return;
               const store::QueryFavorite favorite = pulled_favorite(record, id, connection_id, now);
               forget_local_delete("favorite", id);
               store::store_upsert_query_favorite(store, favorite);
             });

  apply_kind(target, {"dashboard", "dashboard id", "connectionId", "dashboard connectionId"}, pull.dashboards, skip,
             [&](const PulledRecord& record, const std::string& id, const std::string& connection_id) {
               if (!connection_syncs_dashboards(index, connection_id)) return;
               const store::Dashboard dashboard = pulled_dashboard(record, id, connection_id, now);
               forget_local_delete("dashboard", id);
               store::store_upsert_dashboard(store, dashboard);
             });

  // The two business documents bypass apply_kind, so the cancel check is made here and the index
  // and skip set are handed on.
  throw_if_cancelled(target.cancel);
  apply_pulled_blob(store, *target.schema_index, index, "business_rules", pull.business_rules, skip, clock);
  apply_pulled_blob(store, *target.schema_index, index, "business_memory", pull.business_memory, skip, clock);

  apply_settings_and_profile(store, pull);

  // Last on purpose: if an answer holds both a workspace and its tombstone, the workspace is
  // written above and deleted here.
  for (const Tombstone& tombstone : pull.tombstones) {
    throw_if_cancelled(target.cancel);
    apply_tombstone(target, index, tombstone);
  }
}

// The three lists are read once up front, so each verdict rests on the state before the first
// deletion here.
void dedupe_default_workspaces(const SyncTarget& target, const std::set<std::string>& local_workspace_ids) {
  store::LocalStore& store = *target.store;
  const std::vector<store::WorkspaceRecord> workspaces = store::store_list_workspaces(store);
  const std::vector<store::ProjectRecord> projects = store::store_list_projects(store);
  const std::vector<store::ConnectionRecord> connections = store::store_list_connections(store);
  std::set<std::string> projects_with_connections;
  for (const store::ConnectionRecord& connection : connections) projects_with_connections.insert(connection.project_id);

  for (const std::string& id : local_workspace_ids) {
    const auto workspace = std::find_if(workspaces.begin(), workspaces.end(),
                                        [&](const store::WorkspaceRecord& candidate) { return candidate.id == id; });
    // The id was there before the pull but may be gone by now, for instance through a tombstone.
    if (workspace == workspaces.end()) continue;
    // Points into the projects list, which stays unchanged for the whole loop.
    std::vector<const store::ProjectRecord*> own;
    for (const store::ProjectRecord& project : projects) {
      if (project.workspace_id == id) own.push_back(&project);
    }
    const bool holds_connection = std::any_of(own.begin(), own.end(), [&](const store::ProjectRecord* project) {
      return projects_with_connections.contains(project->id);
    });
    if (holds_connection) continue;
    // The size test has to precede own.front(), which is undefined on an empty vector. Two default
    // projects make this false and keep the workspace; with no project at all, own.empty() decides
    // below, whatever the name or pin.
    const bool untouched_default = !workspace->pinned && store::is_default_workspace_name(workspace->name) &&
                                   own.size() == 1 && !own.front()->pinned &&
                                   store::is_default_project_name(own.front()->name);
    if (own.empty() || untouched_default) {
      // The cascade leaves the synchronisation tables alone, so no pending delete is queued for
      // the cloud.
      ignore_store_failure([&] { store::store_delete_workspace_cascade(store, id); });
    }
  }
}

}  // namespace quorvel::sync
