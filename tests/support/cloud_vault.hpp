#pragma once
// A vault of its own for a test that talks to a fake cloud: a file
// credential store and a profile folder in a temporary folder.

#include <filesystem>
#include <string>

#include "core/atomic_file.hpp"

#include "platform/credential_store.hpp"
#include "support/temp_dir.hpp"
#include "vault/vault.hpp"

namespace quorvel::testing {

struct CloudVault {
  CloudVault() { vault.set_location(temp.path() / "profile"); }

  // Stores a signed-in session with these tokens.
  void sign_in(const char* access_token, const char* refresh_token) {
    vault.set("cloud-access-token", access_token);
    vault.set("cloud-refresh-token", refresh_token);
  }

  TempDir temp{};
  platform::FileCredentialStore credentials{temp.path() / "config"};
  vault::Vault vault{credentials};
};

// Signs `user_id` in for the binary that QuorvelProcess starts below `home`,
// the way the cloud account leaves it: that user's vault holds both cloud
// tokens and "active-user.json" names the user.
inline void sign_in_binary_profile(const std::filesystem::path& home, const std::string& user_id,
                                   const std::string& access_token, const std::string& refresh_token) {
  const std::filesystem::path data = home / "data" / "com.tamberworks.quorvel";
  platform::FileCredentialStore credentials(home / "config" / "com.tamberworks.quorvel");
  vault::Vault user_vault(credentials);
  user_vault.set_location(data / "users" / user_id);
  user_vault.unlock();
  user_vault.set("cloud-access-token", access_token);
  user_vault.set("cloud-refresh-token", refresh_token);
  core::write_file_atomically(data / "active-user.json", R"({"user_id":")" + user_id + R"("})");
}

}  // namespace quorvel::testing
