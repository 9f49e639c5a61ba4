#pragma once
// The store side of cloud synchronisation: which records changed locally
// (sync_dirty, ordered by seq), which were deleted locally
// (sync_pending_deletes) and the synchronised documents without a table of
// their own (sync_blobs). Marking through the application is
// sync::mark_dirty (sync/mark_dirty.hpp).

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/local_store.hpp"

namespace quorvel::store {

struct DirtyKey {
  std::string resource{};
  std::string id{};
  auto operator<=>(const DirtyKey&) const = default;
};

struct PendingDelete {
  std::string resource{};
  std::string id{};
  std::string deleted_at{};
  bool operator==(const PendingDelete&) const = default;
};

struct SyncBlob {
  std::string payload{};
  std::string updated_at{};
  bool operator==(const SyncBlob&) const = default;
};

// Marks (resource, id) changed with the next sequence number: one more than
// the largest present, also for a pair already marked.
void store_insert_sync_dirty(LocalStore& store, std::string_view resource, std::string_view id);

// Records a local deletion for the next push; recording it again only moves
// its time.
void store_add_pending_delete(LocalStore& store, std::string_view resource, std::string_view id);
void store_remove_pending_delete(LocalStore& store, std::string_view resource, std::string_view id);

std::optional<SyncBlob> store_get_sync_blob(LocalStore& store, std::string_view resource, std::string_view id);
// Every row of `resource` by id.
std::unordered_map<std::string, SyncBlob> store_list_sync_blobs(LocalStore& store, std::string_view resource);
void store_upsert_sync_blob(LocalStore& store, std::string_view resource, std::string_view id,
                            std::string_view payload, std::string_view updated_at);
void store_delete_sync_blob(LocalStore& store, std::string_view resource, std::string_view id);

std::set<DirtyKey> store_list_dirty_keys(LocalStore& store);
// Oldest first.
std::vector<PendingDelete> store_list_pending_deletes(LocalStore& store);

bool sync_key_set_contains(const std::set<DirtyKey>& keys, std::string_view resource, std::string_view id);

// The largest `seq` of sync_dirty, 0 when it is empty: a push clears its
// rows up to this mark, so a record marked again meanwhile stays dirty.
std::int64_t store_sync_dirty_mark(LocalStore& store);

// Id to modification time (NULL read as "") of every row of "workspaces",
// "projects" or "connections". Throws AppError (Store) "unknown updated_at
// table" for any other name.
std::unordered_map<std::string, std::string> store_list_updated_at(LocalStore& store, std::string_view table);

// Forgets pushed deletions, each only while its row still holds the time that
// was sent: a deletion recorded again while the push was in flight stays for
// the next push. One statement per row under one hold of the lock; throws
// the first failure, the rows before it removed.
void store_clear_pushed_deletes(LocalStore& store, const std::vector<PendingDelete>& sent);

// Forgets pushed changes marked at or below `mark`, as above.
void store_clear_pushed_dirty(LocalStore& store, const std::vector<DirtyKey>& sent, std::int64_t mark);

}  // namespace quorvel::store
