#pragma once
// Ending the cloud session on this machine: telling the cloud, then dropping
// every cloud entry of the profile's vault. Nothing here fails: the session
// ends locally whatever the cloud answers. Making the guest profile current
// afterwards is the sign-out command's.

#include <string_view>

namespace quorvel::vault {
class Vault;
}

namespace quorvel::cloud {

// When the vault holds both "cloud-access-token" and "cloud-refresh-token",
// POSTs {"refreshToken": ...} to "{base}/auth/logout" with the access token
// as bearer, through send_cloud_request (three attempts); every outcome is
// ignored and the answer's body is never read. Then removes the three
// tokens (clear_cloud_tokens) and "cloud-user-email", "cloud-user-id",
// "cloud-last-sync-at", "cloud-pending-sync", "cloud-last-sync-error", in
// this order, each failure dropped. Never throws. Blocks on the network.
void end_cloud_session(vault::Vault& vault, std::string_view base) noexcept;

}  // namespace quorvel::cloud
