/*
 * Builds the in-memory state of a profile and swaps it under a mutex, while a task that already
 * took the old shared pointer keeps it alive and works on; successors share the model folder path
 * and folder locks, not caches.
 */
#include "schema_index/schema_index_state.hpp"

#include <utility>

namespace quorvel::schema_index {

SchemaIndexState::SchemaIndexState(std::optional<std::filesystem::path> shipped_model_dir,
                                   std::shared_ptr<SchemaIndexFolderLocks> folder_locks)
    : shipped_model_dir(std::move(shipped_model_dir)),
      folder_locks(folder_locks ? std::move(folder_locks) : std::make_shared<SchemaIndexFolderLocks>()) {}

SharedSchemaIndexState next_schema_index_state(const SchemaIndexState& previous) {
  return std::make_shared<SchemaIndexState>(previous.shipped_model_dir, previous.folder_locks);
}

SchemaIndexHandle::SchemaIndexHandle(SharedSchemaIndexState state)
    : mutex_(std::make_unique<std::mutex>()), state_(std::move(state)) {}

SharedSchemaIndexState SchemaIndexHandle::current() const {
  std::lock_guard lock(*mutex_);
  return state_;
}

void SchemaIndexHandle::reset() {
  // current() locks the same non-recursive mutex, so the successor has to be built before this
  // function takes the lock itself.
  SharedSchemaIndexState fresh = next_schema_index_state(*current());
  SharedSchemaIndexState previous;  // released after the lock, never under it
  std::lock_guard lock(*mutex_);
  previous = std::exchange(state_, std::move(fresh));
}

}  // namespace quorvel::schema_index
