#pragma once
// Which local records belong to workspaces that synchronise them, built once
// per synchronisation run, and applying pulled business-rules and
// business-memory documents.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "store/local_store.hpp"
#include "store/records.hpp"
#include "store/sync_tables.hpp"

namespace quorvel::schema_index {
struct SchemaIndexState;
}

namespace quorvel::sync {

struct WorkspaceFlags {
  store::WorkspaceSyncSettings settings = store::no_sync_settings();
  bool pinned = false;
  bool shared = false;
  bool operator==(const WorkspaceFlags&) const = default;
};

struct LocalIdIndex {
  std::map<std::string, WorkspaceFlags, std::less<>> workspace_flags{};
  std::map<std::string, std::string, std::less<>> project_workspace{};
  // Connections whose project is unknown are left out.
  std::map<std::string, std::string, std::less<>> connection_workspace{};
};

// Reads workspaces, projects and connections of `store`, in that order.
// Throws the AppError of the first list that fails.
LocalIdIndex build_local_id_index(store::LocalStore& store);

// Each lookup answers true when the id or its workspace is unknown.
bool workspace_syncs_projects(const LocalIdIndex& index, std::string_view workspace_id);
bool project_sync_enabled(const LocalIdIndex& index, std::string_view project_id);
bool connection_sync_enabled(const LocalIdIndex& index, std::string_view connection_id);
bool connection_syncs_query_library(const LocalIdIndex& index, std::string_view connection_id);
bool connection_syncs_dashboards(const LocalIdIndex& index, std::string_view connection_id);
bool connection_syncs_business_rules(const LocalIdIndex& index, std::string_view connection_id);
std::optional<std::string> connection_workspace_of(const LocalIdIndex& index, std::string_view connection_id);

// Stores pulled "business_rules" or "business_memory" documents (the pulled
// items as received) in `store`, skipping those whose workspace does not
// synchronise business rules and those changed locally (`dirty`). An item
// without "updatedAt" is stamped with `clock`'s time. Business rules are also
// written to the connection's index folder of the store's profile, through
// `index_state`, the schema index state of that profile. Throws
// AppError (Store) "{resource} connectionId" for an item without a key;
// items before it stay.
void apply_pulled_blob(store::LocalStore& store, schema_index::SchemaIndexState& index_state, const LocalIdIndex& index,
                       std::string_view resource, const std::vector<core::RawJson>& items,
                       const std::set<store::DirtyKey>& dirty, const core::Clock& clock = core::real_clock());

}  // namespace quorvel::sync
