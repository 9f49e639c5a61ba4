#pragma once
// The push items of each synchronised resource, built from the local records:
// which members each record sends, in which order, and which time stands in
// for a missing one. What goes into a push at all is push.hpp's.

#include <string>
#include <string_view>

#include "store/library.hpp"
#include "store/profile.hpp"
#include "store/records.hpp"
#include "store/sync_tables.hpp"
#include "sync/wire_records.hpp"

namespace quorvel::sync {

// {"id", "deletedAt"} of a recorded deletion; its id and time are the item's.
SyncPushItem delete_push_item(const store::PendingDelete& deletion);

// The row's `updated_at` (empty when it has none) is sent; an empty one is
// replaced by `now`, in the item and its data alike.
SyncPushItem workspace_push_item(const store::WorkspaceRecord& workspace, std::string_view updated_at,
                                 std::string_view now);

// "schemaPath" is sent only when `send_schema_path` (the workspace
// synchronises schema versions, or is not known here); null otherwise.
SyncPushItem project_push_item(const store::ProjectRecord& project, std::string_view updated_at,
                               bool send_schema_path, std::string_view now);

// Never the user name, password, read-only flag, SSH or privacy settings.
// Callers never pass a SQLite connection.
SyncPushItem connection_push_item(const store::ConnectionRecord& connection, std::string_view updated_at,
                                  bool send_schema_path, std::string_view now);

// The folder's modification time, or its creation time when that is blank.
SyncPushItem folder_push_item(const store::QueryFolder& folder);

// The favorite's `updated_at` when it has one (even an empty one), else its
// creation time.
SyncPushItem favorite_push_item(const store::QueryFavorite& favorite);

SyncPushItem dashboard_push_item(const store::Dashboard& dashboard);

// "business_rules" or "business_memory" of a connection: {"connectionId",
// "store", "updatedAt"}; a payload that is not JSON is sent as {}.
SyncPushItem blob_push_item(std::string_view resource, std::string_view connection_id, const store::SyncBlob& blob);

// Items without "id": {"displayName", "bio", "updatedAt"} (no e-mail).
SyncPushItem profile_push_item(const store::UserProfile& profile);

// {"settings", "updatedAt"}; the settings object without "ai", its last
// member moved into the place "ai" had.
SyncPushItem settings_push_item(const store::UserProfile& profile);

}  // namespace quorvel::sync
