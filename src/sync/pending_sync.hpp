#pragma once
// The pending-synchronisation mark that every local change raises: a
// process-wide change counter and, while a cloud session exists, the vault
// entry that survives restarts until a synchronisation has pushed the change.

#include <cstdint>

#include "app/app_handle.hpp"

namespace quorvel::sync {

// The process-wide change counter; it only grows.
std::uint64_t sync_generation();

// True when the vault's "cloud-pending-sync" entry holds "1" or "true" (any
// ASCII case); a vault error gives false.
bool has_pending_sync();

// Moves the change counter on and, when signed in, notes the pending
// synchronisation in the vault. Never fails: a vault error is dropped.
void mark_pending_sync(const app::AppHandle& app);

}  // namespace quorvel::sync
