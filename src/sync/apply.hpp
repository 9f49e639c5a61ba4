#pragma once
// Writing a pull answer into the profile's store: workspaces, projects,
// connections, folders, favorites, dashboards, the business documents, the
// settings and profile, then the tombstones; and, after a profile's first
// pull, removing the local workspaces that are left empty or hold only the
// default project. Nothing written here is marked dirty.

#include <set>
#include <string>

#include "core/clock.hpp"
#include "store/sync_tables.hpp"
#include "sync/sync_target.hpp"
#include "sync/wire_records.hpp"

namespace quorvel::sync {

// Applies `pull` to `target`'s store, leaving every record whose (resource,
// id) is in `skip` alone (tombstones excepted). Stops at the first failing
// step with its error; what was written before stays (no transaction).
// Store errors of the answer: "workspace id", "project id", "connection id",
// "folder id", "favorite id", "dashboard id" for a record without "id";
// "workspaceId", "projectId", "folder connectionId", "favorite connectionId",
// "dashboard connectionId", "{resource} connectionId" for one without its
// parent. A cancel stops it between two records ("CLOUD_CANCELLED").
void apply_pulled_records(const SyncTarget& target, const SyncPullResponse& pull, const std::set<store::DirtyKey>& skip,
                          const core::Clock& clock = core::real_clock());

// After a first pull that brought a workspace: each of `local_workspace_ids`
// (the workspaces there were before the pull) that holds no connection is
// deleted when it has no project, or when it is the untouched default (not
// pinned, a default name, one unpinned project with the default name).
// Throws a failing list; a failing delete is dropped.
void dedupe_default_workspaces(const SyncTarget& target, const std::set<std::string>& local_workspace_ids);

}  // namespace quorvel::sync
