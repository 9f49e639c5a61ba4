#pragma once
// The pull: asking the cloud for everything that changed since the last
// completed synchronisation. Applying the answer is apply.hpp's.

#include <optional>
#include <string>

#include "cloud/cloud_access.hpp"
#include "sync/wire_records.hpp"

namespace quorvel::sync {

// POST /sync/pull with {"since": since} (null on a profile's first run).
// Throws the cloud error, or Store "cloud json: {}; body={}" for an answer
// that is not a pull answer (a required member missing, null in place of an
// array, a member given twice, text after the value).
SyncPullResponse sync_pull(const cloud::CloudAccess& access, const std::optional<std::string>& since);

}  // namespace quorvel::sync
