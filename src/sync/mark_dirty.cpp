#include "sync/mark_dirty.hpp"

#include "store/sync_tables.hpp"
#include "sync/pending_sync.hpp"

namespace quorvel::sync {

void mark_dirty(const app::AppHandle& app, app::AppState& state, store::LocalStore& store, std::string_view resource,
                std::string_view id) {
  try {
    store::store_insert_sync_dirty(store, resource, id);
  } catch (const std::exception&) {
    // Not retried: the record is pushed when it is saved again.
  }
  if (state.store.current().get() != &store) return;
  mark_pending_sync(app, *state.vault);
}

}  // namespace quorvel::sync
