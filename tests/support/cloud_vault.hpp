#pragma once
// A vault of its own for a test that talks to a fake cloud: a file
// credential store and a profile folder in a temporary folder.

#include <filesystem>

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

}  // namespace quorvel::testing
