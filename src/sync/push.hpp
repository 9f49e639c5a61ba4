#pragma once
// The push: recorded deletions and changed records (every synchronised record
// on a first synchronisation) within the workspace switches, sent in one
// request, retried once without the optional resources when the cloud finds
// the request invalid, then forgotten unless the answer names them as
// conflicts.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/record.hpp"
#include "store/sync_tables.hpp"
#include "cloud/cloud_access.hpp"
#include "sync/sync_target.hpp"
#include "sync/wire_records.hpp"

namespace quorvel::sync {

struct SyncPushOutcome {
  std::vector<core::RawJson> accepted{};
  std::vector<core::RawJson> conflicts{};
  // The answer's "serverTime", or the local time when nothing was sent.
  std::string server_time{};
  std::set<store::DirtyKey> conflict_keys{};
};

// True when `push_all` or (resource, id) is among `dirty`.
bool should_push(bool push_all, const std::set<store::DirtyKey>& dirty, std::string_view resource, std::string_view id);

// Children before parents: favorite, dashboard and the business records 0,
// folder 1, connection 2, project 3, workspace 4, anything else 9.
int pending_delete_rank(std::string_view resource);

// "dashboard", "business_rules" and "business_memory": what a push leaves out
// when the cloud refuses it as invalid.
bool is_optional_push_resource(std::string_view resource);

// The (resource, id) of each conflict with a string "resource" and an "id"
// (a non-string id as its JSON text without surrounding quotes).
std::set<store::DirtyKey> conflict_keys_of(const std::vector<core::RawJson>& conflicts);

// The change list of `target`'s profile. Throws the first store or vault
// error (a missing "cloud-last-sync-at" is no error: everything goes out).
std::vector<SyncPushItem> build_sync_push(const SyncTarget& target, const core::Clock& clock = core::real_clock());

// POST /sync/push with `items`. Throws the cloud error, or "cloud json: ..."
// for an answer that is not a push answer.
SyncPushResponse send_sync_push(const cloud::CloudAccess& access, const std::vector<SyncPushItem>& items);

// The whole push: mark, build, send (and the one reduced retry), clear.
// Throws the first error of the mark, the build or the request; failures
// while clearing are dropped (the rows go out again next time).
SyncPushOutcome sync_push_prepare(const SyncTarget& target, const cloud::CloudAccess& access,
                                  const core::Clock& clock = core::real_clock());

}  // namespace quorvel::sync
