#include "sync/sync_target.hpp"

namespace quorvel::sync {

core::AppError sync_cancelled_error() { return core::AppError::store("CLOUD_CANCELLED"); }

void throw_if_cancelled(const core::CancelToken& cancel) {
  if (cancel.is_cancelled()) throw sync_cancelled_error();
}

}  // namespace quorvel::sync
