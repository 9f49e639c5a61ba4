// The setup sequence's choice of profile, over the real binary.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/atomic_file.hpp"
#include "core/ids.hpp"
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

// The libraries opened on first use (docs/architecture.md): a start with its
// data folder in place answers without any of them in the process.
TEST(Setup, AStartAnswersWithoutOpeningTheLibrariesItDoesNotUse) {
  testing::TempDir home;
  QuorvelProcess first(home.path());  // makes the master key, with libcrypto
  first.ok("ping");
  ASSERT_EQ(first.finish(), 0);
  QuorvelProcess app(home.path());
  EXPECT_EQ(app.ok("ping"), "pong");
  std::ifstream maps("/proc/" + std::to_string(app.pid()) + "/maps");
  const std::string mapped{std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>()};
  ASSERT_NE(mapped.find("/libc.so.6"), std::string::npos);
  for (const char* library : {"/libpq.so", "/libcurl.so", "/libssh.so", "/libmariadb.so", "/libodbc.so",
                              "/libxml2.so", "/libzip.so", "/libfreexl.so", "/libcrypto.so"}) {
    EXPECT_EQ(mapped.find(library), std::string::npos) << library;
  }
}

// A kill between writing a save's temporary file and renaming it leaves the
// temporary behind; the next start removes ours and nothing else.
TEST(Setup, StartRemovesOurKilledSavesTemporariesAndKeepsForeignFiles) {
  testing::TempDir home;
  const fs::path applications = home.path() / "data" / "applications";
  const fs::path credentials = home.path() / "config" / "com.tamberworks.quorvel";
  const std::string uuid = core::new_uuid_v4();
  struct Case {
    fs::path path;
    bool removed;
  };
  const std::vector<Case> cases = {
      {applications / (".com.tamberworks.quorvel-quorvel.desktop." + uuid + ".tmp"), true},
      {credentials / (".vault-master-key.com.tamberworks.quorvel." + uuid + ".tmp"), true},
      {applications / ".com.tamberworks.quorvel-quorvel.desktop.tmp", false},
      {applications / (".com.tamberworks.quorvel-quorvel.desktop." + uuid + ".tmp.keep"), false},
      {applications / (".other-app.desktop." + uuid + ".tmp"), false},
      {credentials / ".vault-master-key.com.tamberworks.quorvel.not-a-uuid.tmp", false},
      {credentials / ("notes." + uuid + ".tmp"), false},
  };
  for (const Case& c : cases) {
    fs::create_directories(c.path.parent_path());
    core::write_file_atomically(c.path, "left over");
  }
  QuorvelProcess app(home.path());
  EXPECT_EQ(store_path(app), (data_dir(home.path()) / "guest" / "quorvel.sqlite").string());
  for (const Case& c : cases) EXPECT_EQ(fs::exists(c.path), !c.removed) << c.path;
  EXPECT_TRUE(fs::exists(applications / "com.tamberworks.quorvel-quorvel.desktop"));
  EXPECT_TRUE(fs::exists(credentials / "vault-master-key.com.tamberworks.quorvel"));
}

// The same below the data folder, in every profile and its folders, for
// every kind of save; what this run writes meanwhile is left alone.
TEST(Setup, StartRemovesTheKilledSavesTemporariesBelowTheDataFolder) {
  testing::TempDir home;
  testing::TempDir elsewhere;
  const fs::path data = data_dir(home.path());
  const std::string uuid = core::new_uuid_v4();
  struct Case {
    fs::path path;
    bool removed;
  };
  const std::vector<Case> cases = {
      {data / "guest" / (".business-rules-import.pending." + uuid + ".tmp"), true},
      {data / (".active-user.json." + uuid + ".tmp"), true},
      {data / "users" / "u-1" / "secrets.vault.tmp", true},
      {data / "users" / "u-1" / "schema-rag" / "c1" / (".index.json." + uuid + ".tmp"), true},
      {data / "guest" / "schema-repos" / "c1" / (".manifest.json." + uuid + ".tmp"), true},
      {data / "guest" / "notes.tmp", false},
      {data / "guest" / ".notes.not-a-uuid.tmp", false},
      {data / "guest" / (".notes." + uuid + ".tmp.keep"), false},
      {data / "guest" / ("." + uuid + ".tmp"), false},
      {elsewhere.path() / (".linked." + uuid + ".tmp"), false},
  };
  for (const Case& c : cases) {
    fs::create_directories(c.path.parent_path());
    core::write_file_atomically(c.path, "left over");
  }
  // Behind a link, and written after the run began: both stay.
  fs::create_directory_symlink(elsewhere.path(), data / "guest" / "linked");
  const fs::path written_later = data / "guest" / (".later." + uuid + ".tmp");
  core::write_file_atomically(written_later, "a save of this run");
  fs::last_write_time(written_later, fs::file_time_type::clock::now() + std::chrono::hours(1));

  QuorvelProcess app(home.path());
  EXPECT_EQ(app.ok("ping"), "pong");
  // The walk runs in the background; the program waits for it before it ends.
  EXPECT_EQ(app.finish(), 0);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(c.path), !c.removed) << c.path;
  EXPECT_TRUE(fs::exists(written_later));
}

}  // namespace
}  // namespace quorvel
