#pragma once
// Marking a saved record for synchronisation through the application: the
// sync_dirty row in the store the record was saved to, then the
// pending-synchronisation mark.

#include <string_view>

#include "app/app_state.hpp"

namespace quorvel::sync {

// Marks (resource, id) dirty in `store`, the store the caller saved the
// record to (taken from the state once, when its command began), and asks
// for a synchronisation while that store is still the current profile's; a
// switch since then leaves the row for that profile's next run. Never fails:
// a mark that cannot be written is dropped and the synchronisation is
// requested all the same.
void mark_dirty(const app::AppHandle& app, app::AppState& state, store::LocalStore& store, std::string_view resource,
                std::string_view id);

}  // namespace quorvel::sync
