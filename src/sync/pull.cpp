#include "sync/pull.hpp"

#include "cloud/cloud_answer.hpp"

namespace quorvel::sync {

SyncPullResponse sync_pull(const cloud::CloudAccess& access, const std::optional<std::string>& since) {
  const std::string body = core::to_json_text(SyncPullRequest{.since = since});
  // A pull reads: sent again, it changes nothing on the cloud.
  return cloud::read_cloud_answer<SyncPullResponse>(
      cloud::fetch_cloud_text(access, "POST", "/sync/pull", net::Resend::kAfterAnyFailure, body));
}

}  // namespace quorvel::sync
