#pragma once
// A home folder for the `quorvel` binary whose profile is signed in to a
// (fake) cloud: the user's vault holds both cloud tokens and
// "active-user.json" names the user, as the cloud account leaves them.

#include <filesystem>
#include <string>

#include "core/atomic_file.hpp"
#include "platform/credential_store.hpp"
#include "vault/vault.hpp"

namespace quorvel::testing {

inline constexpr const char* kSignedInUserId = "u-1";

// Signs `kSignedInUserId` in below `home` (the root given to QuorvelProcess).
inline void sign_in_home(const std::filesystem::path& home, const std::string& access_token,
                         const std::string& refresh_token) {
  const std::filesystem::path data_dir = home / "data" / "com.tamberworks.quorvel";
  platform::FileCredentialStore credentials(home / "config" / "com.tamberworks.quorvel");
  vault::Vault user_vault(credentials);
  user_vault.set_location(data_dir / "users" / kSignedInUserId);
  user_vault.unlock();
  user_vault.set("cloud-access-token", access_token);
  user_vault.set("cloud-refresh-token", refresh_token);
  core::write_file_atomically(data_dir / "active-user.json",
                              std::string(R"({"user_id":")") + kSignedInUserId + R"("})");
}

}  // namespace quorvel::testing
