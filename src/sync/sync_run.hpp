#pragma once
// One synchronisation run: prove the session, push and pull in the order of a
// first or a later run, store the pull's server time, clear the pending flag
// when no change arrived meanwhile, apply the platform's model configuration
// and report the counts and conflicts. Also the small operations over the
// vault entries of synchronisation and the summary's JSON form. The run never
// schedules, emits events or sets the pending flag; its callers do.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "core/cancel.hpp"
#include "core/record.hpp"
#include "sync/sync_target.hpp"

namespace quorvel::sync {

struct ConflictSummary {
  std::string resource{};
  std::string id{};
  std::string reason{};
  bool operator==(const ConflictSummary&) const = default;
};

constexpr auto record_description(const ConflictSummary*) {
  using C = ConflictSummary;
  return core::describe_record<C>("ConflictSummary", core::field("resource", &C::resource),
                                  core::field("id", &C::id), core::field("reason", &C::reason));
}

struct SyncRunSummary {
  std::uint64_t pushed = 0;
  std::uint64_t pulled_workspaces = 0;
  std::uint64_t pulled_projects = 0;
  std::uint64_t pulled_connections = 0;
  std::uint64_t pulled_folders = 0;
  std::uint64_t pulled_favorites = 0;
  std::uint64_t tombstones = 0;
  std::uint64_t conflicts = 0;
  std::vector<ConflictSummary> conflict_summaries{};
  std::string server_time{};
  bool deferred = false;
  bool operator==(const SyncRunSummary&) const = default;
};

constexpr auto record_description(const SyncRunSummary*) {
  using S = SyncRunSummary;
  return core::describe_record<S>(
      "SyncRunSummary", core::field("pushed", &S::pushed), core::field("pulledWorkspaces", &S::pulled_workspaces),
      core::field("pulledProjects", &S::pulled_projects), core::field("pulledConnections", &S::pulled_connections),
      core::field("pulledFolders", &S::pulled_folders), core::field("pulledFavorites", &S::pulled_favorites),
      core::field("tombstones", &S::tombstones), core::field("conflicts", &S::conflicts),
      core::field("conflictSummaries", &S::conflict_summaries), core::field("serverTime", &S::server_time),
      core::field("deferred", &S::deferred));
}

// The compact JSON of a summary: the answer of `cloud_sync_now` and sign-in.
std::string sync_summary_to_json(const SyncRunSummary& summary);

// One summary per conflict element, in order: its string "resource" else
// "unknown"; its "id" (a non-string as JSON text without surrounding quotes,
// "" when absent); its "server"."error" when a string, else "conflict".
std::vector<ConflictSummary> conflict_summaries_of(const std::vector<core::RawJson>& conflicts);

// "cloud-last-sync-at", or none when absent or unreadable.
std::optional<std::string> read_last_sync_at(vault::Vault& vault);
// Deletes "cloud-pending-sync" and "cloud-last-sync-error"; failures dropped.
void clear_pending_sync(vault::Vault& vault);

// The run on `target`, whose caller holds the run gate. Throws the first
// error of the session check ("CLOUD_NO_SESSION"), the token proof, the push,
// the pull, the apply or the write of the time; "CLOUD_CANCELLED" once
// `target.cancel` has fired, with the transfer closed.
SyncRunSummary run_cloud_sync_held(const SyncTarget& target);

// Takes the run gate (waiting for a run in flight) on the profile current
// then, and runs on it. `cancel` ends the wait or the run
// ("CLOUD_CANCELLED"), as does a profile switch or the application's exit.
SyncRunSummary run_cloud_sync(app::AppState& state, const core::CancelToken& cancel = core::CancelToken());

// The target of a run that holds the gate: the current store and the vault.
SyncTarget current_sync_target(app::AppState& state, const core::CancelToken& cancel);

}  // namespace quorvel::sync
