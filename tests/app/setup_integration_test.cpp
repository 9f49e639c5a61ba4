// The setup sequence's choice of profile, over the real binary.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/atomic_file.hpp"
#include "platform/credential_store.hpp"
#include "support/quorvel_process.hpp"
#include "support/temp_dir.hpp"
#include "vault/vault.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::QuorvelProcess;

fs::path data_dir(const fs::path& home) { return home / "data" / "com.tamberworks.quorvel"; }

// Signs `user_id` in the way the cloud account does: its vault holds
// `tokens` and "active-user.json" names it.
void sign_in(const fs::path& home, const std::string& user_id, const std::vector<std::string>& tokens) {
  platform::FileCredentialStore credentials(home / "config" / "com.tamberworks.quorvel");
  vault::Vault user_vault(credentials);
  user_vault.set_location(data_dir(home) / "users" / user_id);
  user_vault.unlock();
  for (const std::string& token : tokens) user_vault.set(token, "value");
  core::write_file_atomically(data_dir(home) / "active-user.json", R"({"user_id":")" + user_id + R"("})");
}

std::string store_path(QuorvelProcess& app) { return app.ok("get_app_data_info").at("dbPath").get<std::string>(); }

TEST(Setup, FirstStartCreatesThePrivateDataFolderAndTheGuestStore) {
  testing::TempDir home;
  QuorvelProcess app(home.path());
  EXPECT_EQ(store_path(app), (data_dir(home.path()) / "guest" / "quorvel.sqlite").string());
  struct stat info{};
  ASSERT_EQ(::stat(data_dir(home.path()).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(Setup, ChoosesTheSignedInUserOnlyWhileBothTokensAreThere) {
  struct Case {
    std::string name;
    std::vector<std::string> tokens;
    std::string profile;
  };
  for (const Case& c : std::vector<Case>{{"both tokens", {"cloud-access-token", "cloud-refresh-token"}, "users/u-1"},
                                         {"refresh token missing", {"cloud-access-token"}, "guest"}}) {
    SCOPED_TRACE(c.name);
    testing::TempDir home;
    sign_in(home.path(), "u-1", c.tokens);
    QuorvelProcess app(home.path());
    EXPECT_EQ(store_path(app), (data_dir(home.path()) / c.profile / "quorvel.sqlite").string());
    EXPECT_EQ(fs::exists(data_dir(home.path()) / "active-user.json"), c.profile != "guest");
  }
}

TEST(Setup, AGuestStoreThatCannotBeOpenedStopsStartUp) {
  testing::TempDir home;
  fs::create_directories(data_dir(home.path()) / "guest" / "quorvel.sqlite");
  QuorvelProcess app(home.path());
  EXPECT_EQ(app.finish(), 1);
}

}  // namespace
}  // namespace quorvel
