/*
 * Builds the list of local changes, sends it to the cloud and clears the marks of what the cloud
 * took. sync_push_prepare drives it: it takes the dirty mark, lets build_sync_push gather
 * deletions and then upserts from the store, sends them, and uses the conflict keys in the answer
 * to tell taken items from refused ones. Rows of refused, dropped or held-back items stay in the
 * store, which is how they reach a later push. Application errors up to the answer are thrown,
 * while those in the clearing afterwards are swallowed.
 */
#include "sync/push.hpp"

#include <algorithm>
#include <unordered_map>

#include "core/json.hpp"
#include "core/time_stamp.hpp"
#include "store/library.hpp"
#include "store/profile.hpp"
#include "store/records.hpp"
#include "cloud/cloud_answer.hpp"
#include "cloud/cloud_errors.hpp"
#include "sync/conflict_fields.hpp"
#include "sync/push_items.hpp"
#include "sync/sync_index.hpp"

namespace quorvel::sync {
namespace {

using store::DirtyKey;

// The shared static lets the function return a reference even for an unknown id; a temporary would
// be gone when the caller used it.
const std::string& time_in(const std::unordered_map<std::string, std::string>& times, const std::string& id) {
  static const std::string none;
  const auto found = times.find(id);
  return found == times.end() ? none : found->second;
}

// Whether the record's workspace synchronises schema versions; true for a
// workspace this store does not know.
bool sends_schema_path(const LocalIdIndex& index, const std::optional<std::string>& workspace_id) {
  if (!workspace_id) return true;
  const auto found = index.workspace_flags.find(*workspace_id);
  return found == index.workspace_flags.end() || found->second.settings.sync_schema_versions;
}

std::optional<std::string> project_workspace_of(const LocalIdIndex& index, const std::string& project_id) {
  const auto found = index.project_workspace.find(project_id);
  if (found == index.project_workspace.end()) return std::nullopt;
  return found->second;
}

// Every connection's folders, favorites, dashboards and business documents,
// read once for the whole store and grouped by connection, each group in the
// order its own listing gives.
struct ConnectionChildren {
  std::vector<store::QueryFolder> folders{};
  std::vector<store::QueryFavorite> favorites{};
  std::vector<store::Dashboard> dashboards{};
};

struct StoreChildren {
  std::unordered_map<std::string, ConnectionChildren> by_connection{};
  std::unordered_map<std::string, store::SyncBlob> business_rules{};
  std::unordered_map<std::string, store::SyncBlob> business_memory{};
};

StoreChildren read_store_children(store::LocalStore& store) {
  StoreChildren children;
  for (store::QueryFolder& folder : store::store_list_all_query_folders(store)) {
    children.by_connection[folder.connection_id].folders.push_back(std::move(folder));
  }
  for (store::QueryFavorite& favorite : store::store_list_query_favorites(store, std::nullopt)) {
    children.by_connection[favorite.connection_id].favorites.push_back(std::move(favorite));
  }
  for (store::Dashboard& dashboard : store::store_list_all_dashboards(store)) {
    children.by_connection[dashboard.connection_id].dashboards.push_back(std::move(dashboard));
  }
  children.business_rules = store::store_list_sync_blobs(store, "business_rules");
  children.business_memory = store::store_list_sync_blobs(store, "business_memory");
  return children;
}

void add_connection_children(const StoreChildren& children, const LocalIdIndex& index,
                             const store::ConnectionRecord& connection, bool push_all,
                             const std::set<DirtyKey>& dirty, const std::set<DirtyKey>& pending,
                             std::vector<SyncPushItem>& items) {
  // A record whose deletion is waiting is never sent as an upsert as well, even on a full push;
  // otherwise one push could both delete it and bring it back.
  const auto wanted = [&](std::string_view resource, const std::string& id) {
    return !store::sync_key_set_contains(pending, resource, id) && should_push(push_all, dirty, resource, id);
  };
  const auto own = children.by_connection.find(connection.id);
  // Both arms of the choice below are const lvalues, so mine refers to one of them without a copy;
  // none must therefore live as long as mine.
  const ConnectionChildren none;
  const ConnectionChildren& mine = own == children.by_connection.end() ? none : own->second;
  if (connection_syncs_query_library(index, connection.id)) {
    for (const store::QueryFolder& folder : mine.folders) {
      if (wanted("folder", folder.id)) items.push_back(folder_push_item(folder));
    }
    for (const store::QueryFavorite& favorite : mine.favorites) {
      if (wanted("favorite", favorite.id)) items.push_back(favorite_push_item(favorite));
    }
  }
  if (connection_syncs_dashboards(index, connection.id)) {
    for (const store::Dashboard& dashboard : mine.dashboards) {
      if (wanted("dashboard", dashboard.id)) items.push_back(dashboard_push_item(dashboard));
    }
  }
  if (connection_syncs_business_rules(index, connection.id)) {
    for (const auto& [resource, blobs] : {std::pair{"business_rules", &children.business_rules},
                                          std::pair{"business_memory", &children.business_memory}}) {
      if (!wanted(resource, connection.id)) continue;
      // A wanted key with no stored document adds nothing to the push.
      if (const auto blob = blobs->find(connection.id); blob != blobs->end()) {
        items.push_back(blob_push_item(resource, connection.id, blob->second));
      }
    }
  }
}

// The keys of the items the cloud took: every sent item not named as a
// conflict, deletions (with the time sent, which the row must still hold)
// and upserts apart.
void split_taken(const std::vector<SyncPushItem>& sent, const std::set<DirtyKey>& conflicts,
                 std::vector<store::PendingDelete>& deletes, std::vector<DirtyKey>& upserts) {
  for (const SyncPushItem& item : sent) {
    const std::string id = item.id.value_or("");
    if (store::sync_key_set_contains(conflicts, item.resource, id)) continue;
    if (item.op != "delete") {
      upserts.push_back(DirtyKey{item.resource, id});
    } else if (item.id) {
      deletes.push_back(store::PendingDelete{item.resource, id, item.updated_at.value_or("")});
    }
  }
}

}  // namespace

bool should_push(bool push_all, const std::set<DirtyKey>& dirty, std::string_view resource, std::string_view id) {
  return push_all || store::sync_key_set_contains(dirty, resource, id);
}

// Lower ranks are deleted first, so what hangs on a connection goes before the connection, and
// that before its project and workspace. Favorites come ahead of the folders that may hold them.
// An unknown resource gets 9 and sorts last.
int pending_delete_rank(std::string_view resource) {
  if (resource == "favorite" || resource == "dashboard" || resource == "business_rules" ||
      resource == "business_memory") {
    return 0;
  }
  if (resource == "folder") return 1;
  if (resource == "connection") return 2;
  if (resource == "project") return 3;
  if (resource == "workspace") return 4;
  return 9;
}

// These are the kinds that sync_push_prepare drops for its second try when the cloud rejects the
// first as invalid.
bool is_optional_push_resource(std::string_view resource) {
  return resource == "dashboard" || resource == "business_rules" || resource == "business_memory";
}

std::set<DirtyKey> conflict_keys_of(const std::vector<core::RawJson>& conflicts) {
  std::set<DirtyKey> keys;
  for (const core::RawJson& text : conflicts) {
    const core::Json conflict = core::parse_json(text.text);
    if (!conflict.is_object()) continue;
    const core::Json* resource = core::find_member(conflict, "resource");
    const core::Json* id = core::find_member(conflict, "id");
    // The id only has to be present: conflict_id_text turns it to text, so that the key can be
    // compared with those of the sent items.
    if (resource == nullptr || !resource->is_string() || id == nullptr) continue;
    keys.insert(DirtyKey{resource->get<std::string>(), conflict_id_text(*id)});
  }
  return keys;
}

// Deletions are ordered from the leaves up and put first; upserts follow from the top down,
// workspaces, projects, connections, then their children, so a parent stands ahead of what refers
// to it.
std::vector<SyncPushItem> build_sync_push(const SyncTarget& target, const core::Clock& clock) {
  store::LocalStore& store = *target.store;
  const std::string now = core::now_rfc3339_utc(clock);
  const LocalIdIndex index = build_local_id_index(store);
  bool push_all = false;
  try {
    // The value is not used, only whether reading it throws: with no readable time of a last
    // synchronisation everything is sent, not just the dirty records.
    target.vault->get("cloud-last-sync-at");
  } catch (const core::AppError&) {
    push_all = true;
  }
  const std::set<DirtyKey> dirty = store::store_list_dirty_keys(store);
  const auto workspace_times = store::store_list_updated_at(store, "workspaces");
  const auto project_times = store::store_list_updated_at(store, "projects");
  const auto connection_times = store::store_list_updated_at(store, "connections");

  std::vector<store::PendingDelete> deletions = store::store_list_pending_deletes(store);
  // Rank decides before time: a folder deleted after its project still goes first, as 1 is less
  // than 3. Within a rank the older deletion leads, and equal times keep the order of the listing.
  std::stable_sort(deletions.begin(), deletions.end(), [](const auto& a, const auto& b) {
    const int rank_a = pending_delete_rank(a.resource);
    const int rank_b = pending_delete_rank(b.resource);
    return rank_a != rank_b ? rank_a < rank_b : a.deleted_at < b.deleted_at;
  });
  std::set<DirtyKey> pending;
  // Filled from every deletion, including those held back below, so a record with a held-back
  // deletion is not upserted either.
  for (const store::PendingDelete& deletion : deletions) pending.insert(DirtyKey{deletion.resource, deletion.id});

  std::vector<SyncPushItem> items;
  for (const store::PendingDelete& deletion : deletions) {
    // Only connections and projects are checked against the index. A deletion not allowed is left
    // out of the sent list, so its row is not cleared and waits.
    const bool allowed = deletion.resource == "connection" ? connection_sync_enabled(index, deletion.id)
                         : deletion.resource == "project"  ? project_sync_enabled(index, deletion.id)
                                                           : true;
    if (allowed) items.push_back(delete_push_item(deletion));
  }
  const auto wanted = [&](std::string_view resource, const std::string& id) {
    return !store::sync_key_set_contains(pending, resource, id) && should_push(push_all, dirty, resource, id);
  };
  for (const store::WorkspaceRecord& workspace : store::store_list_workspaces(store)) {
    if (wanted("workspace", workspace.id)) {
      items.push_back(workspace_push_item(workspace, time_in(workspace_times, workspace.id), now));
    }
  }
  for (const store::ProjectRecord& project : store::store_list_projects(store)) {
    if (!project_sync_enabled(index, project.id) || !wanted("project", project.id)) continue;
    const bool schema = sends_schema_path(index, project_workspace_of(index, project.id));
    items.push_back(project_push_item(project, time_in(project_times, project.id), schema, now));
  }
  for (const store::ConnectionRecord& connection : store::store_list_connections(store)) {
    // The record of an SQLite connection is never sent, not even on a full push.
    if (connection.db_type == db::DbType::kSqlite || !connection_sync_enabled(index, connection.id) ||
        !wanted("connection", connection.id)) {
      continue;
    }
    const bool schema = sends_schema_path(index, connection_workspace_of(index, connection.id));
    items.push_back(connection_push_item(connection, time_in(connection_times, connection.id), schema, now));
  }
  const StoreChildren children = read_store_children(store);
  for (const store::ConnectionRecord& connection : store::store_list_connections(store)) {
    add_connection_children(children, index, connection, push_all, dirty, pending, items);
  }
  const store::UserProfile profile = store::store_get_user_profile(store);
  // Both are built from the one profile read above, but each has its own dirty key, so outside a
  // full push a change to the settings alone does not send the profile.
  if (should_push(push_all, dirty, "profile", "")) items.push_back(profile_push_item(profile));
  if (should_push(push_all, dirty, "settings", "")) items.push_back(settings_push_item(profile));
  return items;
}

SyncPushResponse send_sync_push(const cloud::CloudAccess& access, const std::vector<SyncPushItem>& items) {
  const std::string body = core::to_json_text(SyncPushRequest{.changes = items});
  // Every item is an upsert or a deletion the cloud applies once whatever
  // arrives twice: sent again after any failure, as a read is.
  return cloud::read_cloud_answer<SyncPushResponse>(
      cloud::fetch_cloud_text(access, "POST", "/sync/push", net::Resend::kAfterAnyFailure, body));
}

SyncPushOutcome sync_push_prepare(const SyncTarget& target, const cloud::CloudAccess& access, const core::Clock& clock) {
  // Taken before anything is read. If the mark is 40 and a record is saved again while the push is
  // under way, its row gets a higher number and outlives the clearing up to 40; taken later, the
  // mark could cover an edit that was never sent.
  const std::int64_t mark = store::store_sync_dirty_mark(*target.store);
  std::vector<SyncPushItem> items = build_sync_push(target, clock);
  // Nothing is sent, so the local clock stands in for the server's time.
  if (items.empty()) return SyncPushOutcome{.server_time = core::now_rfc3339_utc(clock)};

  std::optional<SyncPushResponse> answer;
  try {
    answer = send_sync_push(access, items);
  } catch (const core::AppError& error) {
    const bool has_optional = std::any_of(items.begin(), items.end(), [](const SyncPushItem& item) {
      return is_optional_push_resource(item.resource);
    });
    // Only a validation refusal gets a second try, and only when there is something optional to
    // leave out; other errors go to the caller.
    if (!has_optional || !cloud::has_cloud_code(error, "CLOUD_VALIDATION")) throw;
    // The list itself is cut, not a copy, because split_taken reads it afterwards: dropped items
    // must not count as taken, and their dirty rows stay for a later push.
    std::erase_if(items, [](const SyncPushItem& item) { return is_optional_push_resource(item.resource); });
    if (items.empty()) throw;
    answer = send_sync_push(access, items);
  }

  SyncPushOutcome outcome{.accepted = std::move(answer->accepted),
                          .conflicts = std::move(answer->conflicts),
                          .server_time = std::move(answer->server_time)};
  outcome.conflict_keys = conflict_keys_of(outcome.conflicts);
  std::vector<store::PendingDelete> taken_deletes;
  std::vector<DirtyKey> taken_upserts;
  split_taken(items, outcome.conflict_keys, taken_deletes, taken_upserts);
  try {
    // Only rows there are can go: on a first push most records were never
    // marked, and a statement per record would cost more than the push.
    // Rows marked again after the mark keep their newer seq either way.
    const std::set<DirtyKey> still_dirty = store::store_list_dirty_keys(*target.store);
    // If the listing throws, this is skipped and the full list goes to the clearing, which costs
    // more but clears the same rows.
    std::erase_if(taken_upserts, [&](const DirtyKey& key) { return !still_dirty.contains(key); });
  } catch (const core::AppError&) {
  }
  try {
    store::store_clear_pushed_deletes(*target.store, taken_deletes);
  } catch (const core::AppError&) {
    // Left for the next push, which sends them again.
  }
  // Separate from the clearing above, so that one failing does not stop the other. A dirty row
  // left behind is sent again by a later push, and this push still counts as done.
  try {
    store::store_clear_pushed_dirty(*target.store, taken_upserts, mark);
  } catch (const core::AppError&) {
  }
  return outcome;
}

}  // namespace quorvel::sync
