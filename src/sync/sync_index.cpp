/*
 * Answers which records are synchronised by following ids through a snapshot of the store, and
 * files pulled documents under their connection. The index is filled once and not refreshed, so a
 * workspace or project changed afterwards is judged by its old settings. The connection lookups go
 * from connection to workspace to flags, and a missing link counts as enabled. Applying pulled
 * documents uses the same lookup as its filter, then writes the store first and the index folder
 * second.
 */
#include "sync/sync_index.hpp"

#include "schema_index/business_rules.hpp"
#include "core/json.hpp"
#include "core/time_stamp.hpp"

namespace quorvel::sync {
namespace {

// The pointer refers into the map, so it holds only while that entry exists. The maps compare with
// std::less<>, which lets a string_view be looked up without building a string.
template <typename Map>
const typename Map::mapped_type* find_in(const Map& map, std::string_view key) {
  const auto found = map.find(key);
  return found == map.end() ? nullptr : &found->second;
}

// The flag of the connection's workspace picked by `flag`; true when unknown.
template <typename Flag>
bool connection_flag(const LocalIdIndex& index, std::string_view connection_id, Flag flag) {
  const std::string* workspace = find_in(index.connection_workspace, connection_id);
  if (workspace == nullptr) return true;
  const WorkspaceFlags* flags = find_in(index.workspace_flags, *workspace);
  // `flag` is a pointer to member, the one thing in which the four connection lookups differ. If
  // "c1" maps to "w1" and "w1" has that setting off, the answer is false; with "w1" missing from
  // the flags it is true.
  return flags == nullptr || flags->settings.*flag;
}

// A member of another type counts as absent: "id": 7 gives none, not "7".
std::optional<std::string> string_member(const core::Json& item, std::string_view key) {
  if (!item.is_object()) return std::nullopt;
  const core::Json* member = core::find_member(item, key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

// "payload" wins when both members exist. The text is the member written out again, so its spacing
// may differ from what was received.
std::string document_text(const core::Json& item) {
  for (const std::string_view key : {"payload", "store"}) {
    if (const core::Json* member = item.is_object() ? core::find_member(item, key) : nullptr) return member->dump();
  }
  return "{}";
}

// Text that cannot be read as rules becomes a store of version 0 instead of an error, so one bad
// document does not stop the items after it.
schema_index::BusinessRulesStore read_rules_or_empty(const std::string& text) {
  try {
    return core::read_json_text<schema_index::BusinessRulesStore>(text);
  } catch (const core::JsonReadError&) {
    return schema_index::BusinessRulesStore{.version = 0};
  }
}

}  // namespace

LocalIdIndex build_local_id_index(store::LocalStore& store) {
  LocalIdIndex index;
  for (const store::WorkspaceRecord& workspace : store::store_list_workspaces(store)) {
    index.workspace_flags.insert_or_assign(
        workspace.id, WorkspaceFlags{workspace.sync_settings, workspace.pinned, workspace.shared});
  }
  for (const store::ProjectRecord& project : store::store_list_projects(store)) {
    index.project_workspace.insert_or_assign(project.id, project.workspace_id);
  }
  // Connections carry only a project id, so the project map must be complete before this loop. The
  // two hops are joined here: "c1" in "p1" and "p1" in "w1" are kept as "c1" to "w1".
  for (const store::ConnectionRecord& connection : store::store_list_connections(store)) {
    if (const std::string* workspace = find_in(index.project_workspace, connection.project_id)) {
      index.connection_workspace.insert_or_assign(connection.id, *workspace);
    }
  }
  return index;
}

bool workspace_syncs_projects(const LocalIdIndex& index, std::string_view workspace_id) {
  const WorkspaceFlags* flags = find_in(index.workspace_flags, workspace_id);
  return flags == nullptr || flags->settings.sync_projects;
}

bool project_sync_enabled(const LocalIdIndex& index, std::string_view project_id) {
  const std::string* workspace = find_in(index.project_workspace, project_id);
  return workspace == nullptr || workspace_syncs_projects(index, *workspace);
}

bool connection_sync_enabled(const LocalIdIndex& index, std::string_view connection_id) {
  return connection_flag(index, connection_id, &store::WorkspaceSyncSettings::sync_projects);
}

bool connection_syncs_query_library(const LocalIdIndex& index, std::string_view connection_id) {
  return connection_flag(index, connection_id, &store::WorkspaceSyncSettings::sync_query_library);
}

bool connection_syncs_dashboards(const LocalIdIndex& index, std::string_view connection_id) {
  return connection_flag(index, connection_id, &store::WorkspaceSyncSettings::sync_dashboards);
}

bool connection_syncs_business_rules(const LocalIdIndex& index, std::string_view connection_id) {
  return connection_flag(index, connection_id, &store::WorkspaceSyncSettings::sync_business_rules);
}

std::optional<std::string> connection_workspace_of(const LocalIdIndex& index, std::string_view connection_id) {
  const std::string* workspace = find_in(index.connection_workspace, connection_id);
  if (workspace == nullptr) return std::nullopt;
  return *workspace;
}

void apply_pulled_blob(store::LocalStore& store, schema_index::SchemaIndexState& index_state, const LocalIdIndex& index,
                       std::string_view resource, const std::vector<core::RawJson>& items,
                       const std::set<store::DirtyKey>& dirty, const core::Clock& clock) {
  const std::filesystem::path profile_dir = store.dir();
  for (const core::RawJson& item_text : items) {
    const core::Json item = core::parse_json(item_text.text);
    // "connectionId" is preferred and "id" is the fallback, so either form of item finds its key.
    std::optional<std::string> key = string_member(item, "connectionId");
    if (!key) key = string_member(item, "id");
    if (!key) throw core::AppError::store(std::string(resource) + " connectionId");
    // The dirty check includes the resource: a local change to the "business_memory" of "c1" does
    // not hold back pulled "business_rules" for "c1".
    if (!connection_syncs_business_rules(index, *key) || store::sync_key_set_contains(dirty, resource, *key)) continue;
    const std::string updated_at = string_member(item, "updatedAt").value_or(core::now_rfc3339_utc(clock));
    const std::string document = document_text(item);
    // A deletion still waiting for this key must not outlive the fresh document. If removing it
    // fails, the document is stored all the same.
    try {
      store::store_remove_pending_delete(store, resource, *key);
    } catch (const core::AppError&) {
    }
    // A failure here is not caught: it ends the loop, and the items already stored stay.
    store::store_upsert_sync_blob(store, resource, *key, document, updated_at);
    // Other resources live only in the store. For rules the row is already written, so a failed
    // folder write leaves the store up to date.
    if (resource != "business_rules") continue;
    try {
      // The key names a folder: save_business_rules_store refuses any that
      // is not a plain folder name.
      schema_index::save_business_rules_store(index_state, profile_dir, *key, read_rules_or_empty(document));
    } catch (const core::AppError&) {
    }
  }
}

}  // namespace quorvel::sync
