#pragma once
// The signed-in user's shared links, kept by the cloud. Shares pass through
// as the cloud sent them (members in the order received); the only change
// is the address of each share's page on the web site, set as "url" from
// its "slug".

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "core/record.hpp"

namespace quorvel::store {
class LocalStore;
}
namespace quorvel::vault {
class Vault;
}

namespace quorvel::cloud {

// With `share` an object whose "slug" is a string: "url" set to
// "{web base}/s/{slug}" (the slug as received), in the place of an existing
// "url" or else last. Any other value is left as it is.
void add_share_url(nlohmann::ordered_json& share);

// GET /me/shares: a JSON array of any values, each passed through
// add_share_url. An answer that is not an array throws
// "cloud json: {}; body={}" quoting the body (cloud_json_error).
core::RawJson list_shares(store::LocalStore& store, vault::Vault& vault);

// POST /me/shares with `description` (compact JSON text, sent unread): the
// cloud's answer, any JSON value, through add_share_url. An answer that is
// not JSON (an empty one too) throws "cloud json: {}; body={}".
core::RawJson create_share(store::LocalStore& store, vault::Vault& vault, const core::RawJson& description);

// DELETE /me/shares/{id}; any 2xx is done.
void revoke_share(store::LocalStore& store, vault::Vault& vault, std::string_view id);

}  // namespace quorvel::cloud
