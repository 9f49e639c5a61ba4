#pragma once
// Marking a saved record for synchronisation through the application: the
// current store's sync_dirty row, then the pending-synchronisation mark.

#include <string_view>

#include "app/app_state.hpp"

namespace quorvel::store {

// Marks (resource, id) dirty in the current store and asks for a
// synchronisation. Never fails: a mark that cannot be written is dropped and
// the synchronisation is requested all the same.
void store_mark_dirty(const app::AppHandle& app, app::AppState& state, std::string_view resource,
                      std::string_view id);

}  // namespace quorvel::store
