/*
 * Records that local changes await the cloud in two places: an in-memory counter that is lost at
 * exit and a vault entry that outlives it. Marking moves the counter first, then writes the entry,
 * then asks the scheduler for a run. A failed run writes the entry again.
 */
#include "sync/pending_sync.hpp"

#include <atomic>
#include <cctype>
#include <string>

#include "core/app_error.hpp"
#include "core/ascii_text.hpp"
#include "sync/scheduler.hpp"
#include "vault/signed_in_user.hpp"
#include "vault/vault.hpp"

namespace quorvel::sync {
namespace {

std::atomic<std::uint64_t> generation{0};
constexpr std::string_view kPendingSyncEntry = "cloud-pending-sync";

}  // namespace

std::uint64_t sync_generation() { return generation.load(); }

bool has_pending_sync(vault::Vault& vault) {
  try {
    const std::string value = vault.get(kPendingSyncEntry);
    return value == "1" || core::equals_ignoring_ascii_case(value, "true");
  } catch (const core::AppError&) {
    return false;
  }
}

void mark_pending_sync(const app::AppHandle& app, vault::Vault& vault) {
  generation.fetch_add(1);
  if (vault::has_cloud_session(vault)) {
    try {
      vault.set(kPendingSyncEntry, "1");
    } catch (const core::AppError&) {
      // The counter still tells this run's synchronisation that work waits.
    }
  }
  schedule_background_sync(app);
}

void keep_failed_run_pending(vault::Vault& vault, const std::string& error) {
  try {
    vault.set(kPendingSyncEntry, "1");
  } catch (const core::AppError&) {
  }
  // A separate try, so that a failed write of the mark does not keep the error from being
  // recorded.
  try {
    vault::record_last_sync_error(vault, error);
  } catch (const core::AppError&) {
  }
}

}  // namespace quorvel::sync
