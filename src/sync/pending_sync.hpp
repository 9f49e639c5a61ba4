#pragma once
// The pending-synchronisation mark that every local change raises: a
// process-wide change counter and, while a cloud session exists, the vault
// entry that survives restarts until a synchronisation has pushed the change.

#include <cstdint>
#include <string>

#include "app/app_handle.hpp"

namespace quorvel::vault {
class Vault;
}

namespace quorvel::sync {

// The process-wide change counter; it only grows.
std::uint64_t sync_generation();

// True when `vault`'s "cloud-pending-sync" entry holds "1" or "true" (any
// ASCII case); a vault error gives false.
bool has_pending_sync(vault::Vault& vault);

// Moves the change counter on, notes the pending synchronisation in `vault`
// when it holds a cloud session, and asks for a background run. Never fails:
// a vault error is dropped.
void mark_pending_sync(const app::AppHandle& app, vault::Vault& vault);

// After a synchronisation that failed or could not start: keeps the pending
// mark for the next run and records `error` as the last one. Never fails: a
// vault error is dropped.
void keep_failed_run_pending(vault::Vault& vault, const std::string& error);

}  // namespace quorvel::sync
