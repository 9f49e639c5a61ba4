#pragma once
// What one synchronisation run works on, fixed when it took the run gate:
// the profile's store and vault as they were then, and the run's cancel
// token. A profile switch cannot happen meanwhile (it waits for the gate), so
// every step of the run reaches the same profile.

#include <memory>

#include "core/cancel.hpp"
#include "schema_index/schema_index_state.hpp"
#include "store/local_store.hpp"
#include "vault/vault.hpp"

namespace quorvel::sync {

struct SyncTarget {
  store::SharedStore store{};
  std::shared_ptr<vault::Vault> vault{};
  // The schema index state of the store's profile, taken with the store.
  schema_index::SharedSchemaIndexState schema_index = std::make_shared<schema_index::SchemaIndexState>();
  core::CancelToken cancel{};
};

// The `Store` error a cancelled run ends with: "CLOUD_CANCELLED".
core::AppError sync_cancelled_error();

// Throws `sync_cancelled_error` once `cancel` has fired; between steps of a
// run, so that a cancelled run stops at once.
void throw_if_cancelled(const core::CancelToken& cancel);

}  // namespace quorvel::sync
