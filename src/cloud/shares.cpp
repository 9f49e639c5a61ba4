/*
 * Lists, creates and revokes shares, opening cloud access anew for each call. Listing and creating
 * parse the answer as plain JSON, let add_share_url fill in the page address and dump the result;
 * revoking ignores the answer's text.
 */
#include "cloud/shares.hpp"

#include "cloud/cloud_access.hpp"
#include "cloud/cloud_answer.hpp"
#include "core/json.hpp"

namespace quorvel::cloud {

void add_share_url(core::Json& share) {
  const std::optional<std::string> slug = core::text_member(share, "slug");
  if (!slug) return;
  // Assigning keeps an existing member's place; a new one goes last.
  share["url"] = cloud_web_base_url() + "/s/" + *slug;
}

core::RawJson list_shares(store::LocalStore& store, vault::Vault& vault) {
  const std::string text = fetch_cloud_text(open_cloud_access(store, vault), "GET", "/me/shares", net::Resend::kAfterAnyFailure);
  core::Json shares = parse_cloud_json(text);
  // Checked before the loop, which would otherwise walk an object's member values as if they were
  // shares.
  if (!shares.is_array()) {
    throw cloud_json_error("invalid type: " + core::describe_json_value(shares) + ", expected a sequence", text);
  }
  for (core::Json& share : shares) add_share_url(share);
  return core::RawJson{shares.dump()};
}

core::RawJson create_share(store::LocalStore& store, vault::Vault& vault, const core::RawJson& description) {
  // Sent again only when the cloud was not reached, as a repeat could create a second share.
  core::Json share =
      parse_cloud_json(fetch_cloud_text(open_cloud_access(store, vault), "POST", "/me/shares", net::Resend::kOnlyWhenUnreached,
                                        description.text));
  add_share_url(share);
  return core::RawJson{share.dump()};
}

void revoke_share(store::LocalStore& store, vault::Vault& vault, std::string_view id) {
  const std::string path = "/me/shares/" + cloud_path_segment(id);
  // Deleting twice leaves the same state, so any failure allows another attempt.
  fetch_cloud_text(open_cloud_access(store, vault), "DELETE", path, net::Resend::kAfterAnyFailure);
}

}  // namespace quorvel::cloud
