// Sign-out over the real binary, with the cloud on a loopback fake: what is
// reported, which vault entries go, and that the guest profile is current
// afterwards with nothing of the user's schema index, index jobs or loaded
// embedding model in use.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "fakes/fake_http_server.hpp"
#include "platform/credential_store.hpp"
#include "support/cloud_vault.hpp"
#include "support/installed_app.hpp"
#include "support/quorvel_process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "vault/vault.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using core::Json;
using fakes::FakeHttpServer;
using fakes::FakeHttpStep;
using testing::QuorvelProcess;

constexpr const char* kLogout = "/auth/logout";
const std::vector<std::string> kCloudEntries = {"cloud-access-token", "cloud-refresh-token", "cloud-device-id",
                                                "cloud-user-email",   "cloud-user-id",       "cloud-last-sync-at",
                                                "cloud-pending-sync", "cloud-last-sync-error"};

// An index payload of `count` tables with two columns each.
std::string build_args(const std::string& connection_id, int count) {
  Json tables = Json::array();
  for (int i = 0; i < count; ++i) {
    Json columns = Json::array();
    for (const char* name : {"id", "label"}) {
      columns.push_back(Json{{"name", name}, {"dataType", "integer"}, {"isNullable", false},
                             {"isPrimaryKey", std::string_view(name) == "id"}, {"isAutoIncrement", false}});
    }
    tables.push_back(Json{{"schema", "main"}, {"name", "t" + std::to_string(i)}, {"tableType", "BASE TABLE"},
                          {"columns", std::move(columns)}});
  }
  return Json{{"payload", Json{{"connectionId", connection_id}, {"dbType", "sqlite"}, {"database", "main"},
                               {"tables", std::move(tables)}}}}
      .dump();
}

std::string connection_args(const std::string& connection_id) { return Json{{"connectionId", connection_id}}.dump(); }

class CloudLogout : public ::testing::Test {
 protected:
  fs::path data_dir() const { return home.path() / "data/com.tamberworks.quorvel"; }
  fs::path user_dir() const { return data_dir() / "users/u-1"; }

  // A profile's vault as a later run would open it.
  std::unique_ptr<vault::Vault> open_vault(const fs::path& profile_dir) {
    auto vault = std::make_unique<vault::Vault>(credentials);
    vault->set_location(profile_dir);
    vault->unlock();
    return vault;
  }

  // Whether the current profile's store lists a workspace named `name`.
  bool has_workspace(QuorvelProcess& app, const std::string& name) {
    for (const Json& workspace : app.ok("list_workspaces")) {
      if (workspace.at("name") == name) return true;
    }
    return false;
  }

  FakeHttpServer cloud;
  testing::ScopedEnv cloud_url{"QUORVEL_CLOUD_API_URL", cloud.base_url().c_str()};
  testing::TempDir home;
  platform::FileCredentialStore credentials{home.path() / "config/com.tamberworks.quorvel"};
};

// A profile is signed in only while its vault holds both tokens; a guest's
// vault may still hold leftovers, which go as well.
TEST_F(CloudLogout, ReportsTheSessionDropsTheCloudEntriesAndMakesTheGuestCurrent) {
  struct Case {
    const char* name;
    bool signed_in;
    std::vector<std::string> stored;  // cloud entries of the profile's vault
    std::vector<int> answers;         // the cloud's statuses
    std::size_t requests;
  };
  for (const Case& c : std::vector<Case>{
           {"a signed-in user", true, kCloudEntries, {200}, 1},
           {"a failing cloud", true, {"cloud-access-token", "cloud-refresh-token"}, {500, 500, 500}, 3},
           {"a guest with one token", false, {"cloud-access-token", "cloud-user-id"}, {}, 0},
           {"a guest without tokens", false, {}, {}, 0},
       }) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home.path() / "data");
    if (c.signed_in) testing::sign_in_binary_profile(home.path(), "u-1", "acc-1", "ref-1");
    const fs::path profile_dir = c.signed_in ? user_dir() : data_dir() / "guest";
    {
      std::unique_ptr<vault::Vault> vault = open_vault(profile_dir);
      for (const std::string& entry : kCloudEntries) {
        if (std::find(c.stored.begin(), c.stored.end(), entry) != c.stored.end()) {
          vault->set(entry, entry + "-value");
        } else {
          vault->remove(entry);
        }
      }
      vault->set("db-password", "kept");
    }
    const std::size_t before = cloud.requests_to(kLogout).size();
    std::vector<FakeHttpStep> steps;
    for (const int status : c.answers) steps.push_back(FakeHttpStep::json(status, "{}"));
    cloud.script(kLogout, steps);

    QuorvelProcess app(home.path());
    app.ok("save_workspace", R"({"input":{"name":"Own work","pinned":false}})");
    EXPECT_TRUE(app.ok("cloud_logout").is_null());
    EXPECT_EQ(has_workspace(app, "Own work"), !c.signed_in) << "the guest's store is current";
    EXPECT_FALSE(fs::exists(data_dir() / "active-user.json"));
    EXPECT_EQ(app.finish(), 0);

    const std::vector<fakes::RecordedRequest> sent = cloud.requests_to(kLogout);
    ASSERT_EQ(sent.size() - before, c.requests);
    if (c.requests > 0) {
      EXPECT_EQ(sent.back().method, "POST");
      EXPECT_EQ(sent.back().header("authorization"), "Bearer cloud-access-token-value");
      EXPECT_EQ(core::parse_json(sent.back().body), Json({{"refreshToken", "cloud-refresh-token-value"}}));
    }
    std::unique_ptr<vault::Vault> vault = open_vault(profile_dir);
    for (const std::string& entry : kCloudEntries) EXPECT_FALSE(vault->has(entry)) << entry;
    EXPECT_EQ(vault->get("db-password"), "kept");
  }
}

// The user's index, a build still running and the loaded model all belong
// to the user: after the switch the guest sees none of them, the running
// build finishes into the user's folder, and the guest's first warm-up
// loads from the guest's own model cache.
TEST_F(CloudLogout, TheSwitchLeavesNoIndexJobOrModelStateOfTheUser) {
  testing::TempDir apps;
  const testing::InstalledApp installed(apps.path() / "app", true,
                                        fs::path(QUORVEL_EMBEDDING_TEST_MODEL_DIR) /
                                            "models--nomic-ai--nomic-embed-text-v1.5");
  testing::sign_in_binary_profile(home.path(), "u-1", "acc-1", "ref-1");
  cloud.script(kLogout, {FakeHttpStep::json(200, "{}")});
  const testing::ScopedEnv binary("QUORVEL_BINARY", installed.binary().c_str());
  QuorvelProcess app(home.path());

  ASSERT_EQ(app.ok("ai_schema_index_build", build_args("c1", 3)).at("tableCount"), 3);
  EXPECT_TRUE(app.ok("ai_warm_embedder").is_null());
  const Json user_status = app.ok("ai_schema_index_status", connection_args("c1"));
  ASSERT_EQ(user_status.at("ready"), true);
  ASSERT_EQ(user_status.at("embedderWarmed"), true);

  // A large build, seen running (or already done) before the switch starts;
  // each status call is one round trip, so the loop waits for the build.
  const int build = app.send_call("ai_schema_index_build", build_args("c2", 1500));
  const fs::path user_c2 = user_dir() / "schema-rag/c2/index.json";
  bool started = false;
  for (int look = 0; look < 100'000 && !started; ++look) {
    started = app.ok("ai_schema_index_status", connection_args("c2")).at("indexing") == true || fs::exists(user_c2);
  }
  ASSERT_TRUE(started);
  EXPECT_TRUE(app.ok("cloud_logout").is_null());

  for (const char* id : {"c1", "c2"}) {
    SCOPED_TRACE(id);
    const Json status = app.ok("ai_schema_index_status", connection_args(id));
    EXPECT_EQ(status.at("ready"), false);
    EXPECT_EQ(status.at("tableCount"), 0);
    EXPECT_EQ(status.at("indexing"), false);
    EXPECT_EQ(status.at("embedderWarmed"), false);
    EXPECT_TRUE(app.ok("ai_schema_index_snapshot", connection_args(id)).is_null());
  }
  const testing::CallAnswer built = app.answer(build);
  ASSERT_TRUE(built.ok) << built.value;
  EXPECT_EQ(built.value.at("tableCount"), 1500);
  EXPECT_TRUE(fs::exists(user_c2));
  EXPECT_TRUE(fs::exists(user_dir() / "schema-rag/c1/index.json"));
  EXPECT_FALSE(fs::exists(data_dir() / "guest/schema-rag"));

  EXPECT_TRUE(app.ok("ai_warm_embedder").is_null());
  EXPECT_EQ(app.ok("ai_schema_index_status", connection_args("c1")).at("embedderWarmed"), true);
  EXPECT_TRUE(fs::exists(data_dir() / "guest/models/models--nomic-ai--nomic-embed-text-v1.5"));
}

}  // namespace
}  // namespace quorvel
