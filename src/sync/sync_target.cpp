/*
 * Ends a cancelled run with the cloud layer's own error, so both layers report one code.
 */
#include "sync/sync_target.hpp"

#include "cloud/cloud_errors.hpp"

namespace quorvel::sync {

core::AppError sync_cancelled_error() { return cloud::cloud_cancelled_error(); }

void throw_if_cancelled(const core::CancelToken& cancel) {
  if (cancel.is_cancelled()) throw sync_cancelled_error();
}

}  // namespace quorvel::sync
