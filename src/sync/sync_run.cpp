/*
 * Carries out a synchronisation from taking the gate to the summary. The gated entry point builds
 * its target only once it holds the gate, then hands it to the held variant, which turns errors of
 * a cancelled run into the cancel error around the actual steps. The stored server time links one
 * run to the next: its absence selects the first-run order, and it is replaced only after the
 * pulled records are applied, so a run that fails earlier repeats the same span.
 */
#include "sync/sync_run.hpp"

#include <fmt/format.h>

#include "cloud/cloud_access.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/redact.hpp"
#include "store/records.hpp"
#include "sync/apply.hpp"
#include "sync/conflict_fields.hpp"
#include "sync/pending_sync.hpp"
#include "sync/platform_ai_config.hpp"
#include "sync/pull.hpp"
#include "sync/push.hpp"

namespace quorvel::sync {
namespace {

// A failed read looks like an absent entry. For "cloud-last-sync-at" this means the next run takes
// the first-run path and pulls everything.
std::optional<std::string> vault_text(vault::Vault& vault, std::string_view name) {
  try {
    return vault.get(name);
  } catch (const core::AppError&) {
    return std::nullopt;
  }
}

// Removing an entry rewrites the vault file; an absent one needs nothing.
void remove_if_present(vault::Vault& vault, std::string_view name) {
  if (!vault.has(name)) return;
  try {
    vault.remove(name);
  } catch (const core::AppError&) {
  }
}

// Puts all conflicts on one line, such as "push conflicts: project:p1 (conflict), folder:f2
// (conflict)". Ids and reasons come from the server's answer, so the line is redacted before it is
// logged.
void log_conflicts(const std::vector<ConflictSummary>& summaries) {
  if (summaries.empty()) return;
  std::string listed;
  for (const ConflictSummary& summary : summaries) {
    if (!listed.empty()) listed += ", ";
    listed += fmt::format("{}:{} ({})", summary.resource, summary.id, summary.reason);
  }
  core::log_line("cloud sync", core::redact_secrets("push conflicts: " + listed));
}

// The run itself; every step may throw, the caller maps a cancel.
SyncRunSummary run_steps(const SyncTarget& target) {
  vault::Vault& vault = *target.vault;
  const cloud::CloudAccess access = cloud::open_cloud_access(*target.store, vault, target.cancel);
  const std::optional<std::string> since = read_last_sync_at(vault);
  // Must be read before the push gathers its changes. Read later, a change made in between would
  // go unnoticed by the comparison below and its pending flag would be cleared.
  const std::uint64_t generation = sync_generation();

  SyncPushOutcome push;
  SyncPullResponse pull;
  if (!since) {
    // The ids are collected before the pull is applied, since afterwards local and pulled
    // workspaces sit in the same table and cannot be told apart.
    std::set<std::string> local_workspaces;
    for (const store::WorkspaceRecord& workspace : store::store_list_workspaces(*target.store)) {
      local_workspaces.insert(workspace.id);
    }
    // A first run pulls before it pushes and skips no keys, so duplicate default workspaces are
    // settled before local records are sent.
    pull = sync_pull(access, std::nullopt);
    apply_pulled_records(target, pull, {});
    if (!pull.workspaces.empty()) dedupe_default_workspaces(target, local_workspaces);
    throw_if_cancelled(target.cancel);
    push = sync_push_prepare(target, access);
  } else {
    push = sync_push_prepare(target, access);
    throw_if_cancelled(target.cancel);
    pull = sync_pull(access, since);
    std::set<store::DirtyKey> skip;
    // Keys still dirty after the push are kept from being overwritten by the pull, except those in
    // conflict, where the pulled record is applied. With "p1" and "p2" dirty and "p2" in conflict,
    // only "p1" is skipped.
    for (store::DirtyKey key : store::store_list_dirty_keys(*target.store)) {
      if (!push.conflict_keys.contains(key)) skip.insert(std::move(key));
    }
    apply_pulled_records(target, pull, skip);
  }
  throw_if_cancelled(target.cancel);
  // The server's own time is stored, so a wrong local clock cannot shift the next pull's starting
  // point.
  vault.set("cloud-last-sync-at", pull.server_time);
  if (sync_generation() == generation) {
    clear_pending_sync(vault);
  } else {
    // A change arrived during the run, so the pending entry stays for a later run; only the old
    // error goes, as this run got through.
    remove_if_present(vault, "cloud-last-sync-error");
  }
  // The time is already stored, so a cancel seen here just skips this step and the summary is
  // still returned.
  if (!target.cancel.is_cancelled()) apply_platform_ai_config(target, access);

  // The pulled counts are the sizes of the answer's lists, including records skipped as locally
  // changed. Dashboards, business rules and business memory are not counted.
  SyncRunSummary summary{.pushed = push.accepted.size(),
                         .pulled_workspaces = pull.workspaces.size(),
                         .pulled_projects = pull.projects.size(),
                         .pulled_connections = pull.connections.size(),
                         .pulled_folders = pull.folders.size(),
                         .pulled_favorites = pull.favorites.size(),
                         .tombstones = pull.tombstones.size(),
                         .conflicts = push.conflicts.size(),
                         .conflict_summaries = conflict_summaries_of(push.conflicts),
                         .server_time = pull.server_time};
  log_conflicts(summary.conflict_summaries);
  return summary;
}

}  // namespace

std::string sync_summary_to_json(const SyncRunSummary& summary) { return core::to_json_text(summary); }

std::vector<ConflictSummary> conflict_summaries_of(const std::vector<core::RawJson>& conflicts) {
  std::vector<ConflictSummary> summaries;
  for (const core::RawJson& text : conflicts) {
    const core::Json conflict = core::parse_json(text.text);
    const auto member = [&](std::string_view key) -> const core::Json* {
      return conflict.is_object() ? core::find_member(conflict, key) : nullptr;
    };
    // These defaults stand wherever a member is missing or of the wrong type. {"id": 7, "server":
    // {"error": "stale"}} gives "unknown", "7" and "stale"; an element that is no object still
    // yields a summary, which keeps the list as long as the conflict count.
    ConflictSummary summary{.resource = "unknown", .reason = "conflict"};
    if (const core::Json* resource = member("resource"); resource != nullptr && resource->is_string()) {
      summary.resource = resource->get<std::string>();
    }
    if (const core::Json* id = member("id"); id != nullptr) summary.id = conflict_id_text(*id);
    if (const core::Json* server = member("server"); server != nullptr && server->is_object()) {
      const core::Json* error = core::find_member(*server, "error");
      if (error != nullptr && error->is_string()) summary.reason = error->get<std::string>();
    }
    summaries.push_back(std::move(summary));
  }
  return summaries;
}

std::optional<std::string> read_last_sync_at(vault::Vault& vault) { return vault_text(vault, "cloud-last-sync-at"); }

void clear_pending_sync(vault::Vault& vault) {
  remove_if_present(vault, "cloud-pending-sync");
  remove_if_present(vault, "cloud-last-sync-error");
}

SyncRunSummary run_cloud_sync_held(const SyncTarget& target) {
  try {
    throw_if_cancelled(target.cancel);
    return run_steps(target);
  } catch (const core::AppError&) {
    // A cancel shows as whatever step it interrupted (a closed transfer is
    // "CLOUD_HTTP:..."); the caller must see it was a cancel.
    if (target.cancel.is_cancelled()) throw sync_cancelled_error();
    throw;
  }
}

// Store and schema index are fetched by separate calls, so the caller must hold the gate, or a
// profile switch could fall between them and pair two profiles.
SyncTarget current_sync_target(app::AppState& state, const core::CancelToken& cancel) {
  return SyncTarget{
      .store = state.store.current(), .vault = state.vault, .schema_index = state.schema_index.current(), .cancel = cancel};
}

SyncRunSummary run_cloud_sync(app::AppState& state, const core::CancelToken& cancel) {
  // The hold lives until the function returns and so covers the whole run. The target is built
  // after it, because the profile may change during the wait.
  const std::optional<app::SyncRunGate::Hold> hold = state.sync->runs.enter_run(cancel);
  if (!hold) throw sync_cancelled_error();
  return run_cloud_sync_held(current_sync_target(state, cancel));
}

}  // namespace quorvel::sync
