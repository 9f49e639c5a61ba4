#include "sync/mark_dirty.hpp"

#include "store/sync_tables.hpp"
#include "sync/pending_sync.hpp"

namespace quorvel::store {

void store_mark_dirty(const app::AppHandle& app, app::AppState& state, std::string_view resource,
                      std::string_view id) {
  try {
    store_insert_sync_dirty(*state.store.current(), resource, id);
  } catch (const std::exception&) {
    // Not retried: the record is pushed when it is saved again.
  }
  sync::mark_pending_sync(app, *state.vault);
}

}  // namespace quorvel::store
