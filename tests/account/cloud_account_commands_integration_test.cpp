// Sign-out over the real binary, with the cloud on a loopback fake: what is
// reported, which vault entries go, and that the guest profile is current
// afterwards with nothing of the user's schema index, index jobs or loaded
// embedding model in use. Also the status, the web hand-off and the
// password reset.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "fakes/fake_http_server.hpp"
#include "platform/credential_store.hpp"
#include "support/cloud_vault.hpp"
#include "support/installed_app.hpp"
#include "support/loopback_socket.hpp"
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
           // Ending a session twice ends it once, so a failed report goes again.
           {"a failing cloud", true, {"cloud-access-token", "cloud-refresh-token"}, {500, 200}, 2},
           {"a cloud failing every attempt", true, {"cloud-access-token", "cloud-refresh-token"}, {500, 500, 500}, 3},
           {"a busy cloud", true, {"cloud-access-token", "cloud-refresh-token"}, {503, 503, 503}, 3},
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
// build finishes into the user's folder, and the model the guest gets (the
// switch loads it again, as one was loaded) comes from the guest's own
// model cache.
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

  // A large build, seen running (or already done) before the switch starts.
  // The build's thread may get no time for a while on a loaded machine while
  // the status calls keep coming, so the wait is bounded by time, not by a
  // number of calls.
  const int build = app.send_call("ai_schema_index_build", build_args("c2", 1500));
  const fs::path user_c2 = user_dir() / "schema-rag/c2/index.json";
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  bool started = false;
  while (!started && std::chrono::steady_clock::now() < give_up) {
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
    EXPECT_TRUE(app.ok("ai_schema_index_snapshot", connection_args(id)).is_null());
  }
  // A 1,500-table build under the sanitizers on a loaded machine can take
  // longer than one ordinary call's wait.
  const testing::CallAnswer built = app.answer(build, std::chrono::minutes(3));
  ASSERT_TRUE(built.ok) << built.value;
  EXPECT_EQ(built.value.at("tableCount"), 1500);
  EXPECT_TRUE(fs::exists(user_c2));
  EXPECT_TRUE(fs::exists(user_dir() / "schema-rag/c1/index.json"));
  EXPECT_FALSE(fs::exists(data_dir() / "guest/schema-rag"));

  EXPECT_TRUE(app.ok("ai_warm_embedder").is_null());
  EXPECT_EQ(app.ok("ai_schema_index_status", connection_args("c1")).at("embedderWarmed"), true);
  EXPECT_TRUE(fs::exists(data_dir() / "guest/models/models--nomic-ai--nomic-embed-text-v1.5"));
}

// An address nothing listens on: three refused connections, then the
// sign-out goes on.
TEST(CloudLogoutUnreachable, StillSignsOut) {
  const testing::RefusedLoopbackPort refused;
  const testing::ScopedEnv cloud_url("QUORVEL_CLOUD_API_URL", refused.base_url().c_str());
  testing::TempDir home;
  testing::sign_in_binary_profile(home.path(), "u-1", "acc-1", "ref-1");
  QuorvelProcess app(home.path());
  EXPECT_TRUE(app.ok("cloud_logout").is_null());
  const Json status = app.ok("cloud_get_status");
  EXPECT_EQ(status.at("loggedIn"), false);
  EXPECT_FALSE(fs::exists(home.path() / "data/com.tamberworks.quorvel/active-user.json"));
}

TEST_F(CloudLogout, StatusReportsTheStoredSettingsAndVaultEntries) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;
    std::string settings;  // saved through save_user_profile, "" for none
    Json expected;         // the members checked
  };
  for (const Case& c : std::vector<Case>{
           {"a bare guest",
            {},
            "",
            {{"loggedIn", false}, {"email", nullptr}, {"userId", nullptr}, {"lastSyncAt", nullptr},
             {"apiBaseUrl", cloud.base_url()}, {"cloudEnabled", false}, {"pendingSync", false}, {"lastError", nullptr}}},
           {"empty texts",
            {{"cloud-last-sync-error", ""}, {"cloud-user-email", ""}, {"cloud-user-id", ""}, {"cloud-pending-sync", "TRUE"}},
            "",
            {{"email", ""}, {"userId", ""}, {"lastError", nullptr}, {"pendingSync", true}}},
           {"stored settings, not the environment's",
            {},
            R"({"cloudApiUrl":" https://stored.example/api/v1/ ","cloudEnabled":true})",
            {{"apiBaseUrl", " https://stored.example/api/v1/ "}, {"cloudEnabled", true}, {"loggedIn", false}}},
           {"a signed-in user",
            {{"cloud-access-token", "a"}, {"cloud-refresh-token", "r"}, {"cloud-last-sync-at", "2030-01-01T00:00:00Z"},
             {"cloud-pending-sync", "yes"}, {"cloud-last-sync-error", "Store error: CLOUD_SERVER:x"}},
            "",
            {{"loggedIn", true}, {"lastSyncAt", "2030-01-01T00:00:00Z"}, {"pendingSync", false},
             {"lastError", "Store error: CLOUD_SERVER:x"}}},
           {"only the access token", {{"cloud-access-token", "a"}, {"cloud-pending-sync", "0"}}, "",
            {{"loggedIn", false}, {"pendingSync", false}}},
       }) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home.path() / "data");
    {
      std::unique_ptr<vault::Vault> vault = open_vault(data_dir() / "guest");
      for (const auto& [name, value] : c.entries) vault->set(name, value);
    }
    QuorvelProcess app(home.path());
    if (!c.settings.empty()) app.ok("save_user_profile", R"({"input":{"settings":)" + c.settings + "}}");
    const Json status = app.ok("cloud_get_status");
    std::vector<std::string> keys;
    for (const auto& [key, value] : status.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"loggedIn", "email", "userId", "lastSyncAt", "apiBaseUrl", "cloudEnabled",
                                              "pendingSync", "lastError"}));
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(status.at(key), value) << key;
  }
}

TEST_F(CloudLogout, WebHandoffAsksTheCloudForTheSignedInAddress) {
  const std::string handoff = "/me/web-handoff";
  QuorvelProcess guest(home.path());
  EXPECT_EQ(guest.err("cloud_web_handoff", R"({"input":{}})"), "Store error: CLOUD_NO_SESSION");
  EXPECT_TRUE(cloud.requests_to("/me").empty());
  EXPECT_EQ(guest.finish(), 0);

  testing::sign_in_binary_profile(home.path(), "u-1", "acc-1", "ref-1");
  QuorvelProcess app(home.path());
  struct Case {
    const char* name;
    std::string input;
    std::vector<FakeHttpStep> answers;
    std::string sent_path;
    std::optional<Json> result;
    std::string error;
  };
  const std::string good = R"({"url":"https://web/x","code":"c1","expiresIn":-5,"extra":1})";
  for (const Case& c : std::vector<Case>{
           {"no path", "{}", {FakeHttpStep::json(200, good)}, "/account",
            Json{{"url", "https://web/x"}, {"code", "c1"}, {"expiresIn", -5}}, ""},
           {"two 503 first", R"({"path":"/billing"})",
            {FakeHttpStep::json(503, "{}"), FakeHttpStep::json(503, "{}"), FakeHttpStep::json(200, good)}, "/billing",
            Json{{"url", "https://web/x"}, {"code", "c1"}, {"expiresIn", -5}}, ""},
           // A gateway's error may come after the cloud made the code.
           {"a 502", R"({"path":"/billing"})", {FakeHttpStep::json(502, R"({"detail":"gateway"})")}, "/billing",
            std::nullopt, "Store error: CLOUD_SERVER:gateway"},
           {"no expiresIn", R"({"path":"/p"})", {FakeHttpStep::json(200, R"({"url":"u","code":"c"})")}, "/p",
            std::nullopt, R"(Store error: cloud json: missing field `expiresIn`; body={"url":"u","code":"c"})"},
           {"refused", R"({"path":"/p"})", {FakeHttpStep::json(401, R"({"detail":"no"})")}, "/p", std::nullopt,
            "Store error: CLOUD_UNAUTHORIZED:no"},
       }) {
    SCOPED_TRACE(c.name);
    cloud.script("/me", {FakeHttpStep::json(200, "{}")});
    cloud.script(handoff, c.answers);
    const std::size_t before = cloud.requests_to(handoff).size();
    const std::string args = R"({"input":)" + c.input + "}";
    if (c.result) {
      EXPECT_EQ(app.ok("cloud_web_handoff", args).dump(), c.result->dump());
    } else {
      EXPECT_EQ(app.err("cloud_web_handoff", args), c.error);
    }
    EXPECT_EQ(cloud.requests_to(handoff).size() - before, c.answers.size());
    const fakes::RecordedRequest sent = cloud.requests_to(handoff).back();
    EXPECT_EQ(sent.header("authorization"), "Bearer acc-1");
    EXPECT_EQ(sent.body, Json({{"path", c.sent_path}}).dump());
  }
  EXPECT_EQ(app.err("cloud_web_handoff", R"({"input":{"path":7}})").find("invalid args `input` for command `cloud_web_handoff`"), 0u);
}

// Both work without a session and never send or touch one.
TEST_F(CloudLogout, PasswordResetSendsItsBodyWithoutASession) {
  struct Case {
    const char* name;
    const char* command;
    std::string input;
    std::vector<FakeHttpStep> answers;
    std::string path;
    std::string sent;
    std::string error;  // "" for success
  };
  testing::sign_in_binary_profile(home.path(), "u-1", "acc-1", "ref-1");
  QuorvelProcess app(home.path());
  for (const Case& c : std::vector<Case>{
           {"forgot, blanks kept, extra member dropped", "cloud_forgot_password", R"({"email":" a@x ","x":1})",
            {FakeHttpStep::json(202, "")}, "/auth/forgot-password", R"({"email":" a@x "})", ""},
           {"reset, body not JSON", "cloud_reset_password", R"({"token":"t","newPassword":"n"})",
            {FakeHttpStep::json(200, "ok")}, "/auth/reset-password", R"({"token":"t","newPassword":"n"})", ""},
           {"503 twice", "cloud_reset_password", R"({"token":"t","newPassword":"n"})",
            {FakeHttpStep::json(503, "{}"), FakeHttpStep::json(503, "{}"), FakeHttpStep::json(204, "")},
            "/auth/reset-password", R"({"token":"t","newPassword":"n"})", ""},
           {"503 three times", "cloud_forgot_password", R"({"email":"a@x"})",
            {FakeHttpStep::json(503, R"({"detail":"a"})"), FakeHttpStep::json(503, R"({"detail":"b"})"),
             FakeHttpStep::json(503, R"({"detail":"c"})")},
            "/auth/forgot-password", R"({"email":"a@x"})", "Store error: CLOUD_SERVER:c"},
           {"refused token", "cloud_reset_password", R"({"token":"t","newPassword":"n"})",
            {FakeHttpStep::json(422, R"({"detail":"expired"})")}, "/auth/reset-password",
            R"({"token":"t","newPassword":"n"})", "Store error: CLOUD_VALIDATION:expired"},
       }) {
    SCOPED_TRACE(c.name);
    cloud.script(c.path, c.answers);
    const std::string args = R"({"input":)" + c.input + "}";
    if (c.error.empty()) {
      EXPECT_TRUE(app.ok(c.command, args).is_null());
    } else {
      EXPECT_EQ(app.err(c.command, args), c.error);
    }
    const fakes::RecordedRequest sent = cloud.requests_to(c.path).back();
    EXPECT_EQ(sent.body, c.sent);
    EXPECT_EQ(sent.header("authorization"), "");
  }
  const std::size_t resets = cloud.requests_to("/auth/reset-password").size();
  EXPECT_EQ(app.err("cloud_reset_password", R"({"input":{"token":"t"}})")
                .find("invalid args `input` for command `cloud_reset_password`"),
            0u);
  EXPECT_EQ(cloud.requests_to("/auth/reset-password").size(), resets);
  EXPECT_EQ(app.ok("cloud_get_status").at("loggedIn"), true);
  EXPECT_EQ(app.finish(), 0);
  std::unique_ptr<vault::Vault> vault = open_vault(user_dir());
  EXPECT_EQ(vault->get("cloud-access-token"), "acc-1");
  EXPECT_EQ(vault->get("cloud-refresh-token"), "ref-1");
}

}  // namespace
}  // namespace quorvel
