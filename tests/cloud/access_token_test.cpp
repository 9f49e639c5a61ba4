/*
 * Checks how a stored cloud session is tested and renewed against a scripted HTTP server. Both
 * functions under test ask `/me` whether the stored access token is still accepted;
 * `refresh_cloud_tokens` does so only once it has the renewal lock, and goes on to `/auth/refresh`
 * after a 401. The vault shows the outcome: new tokens, the old ones left alone, or none and a
 * recorded reason. Each script lists its answers in the order in which the path asks for them.
 */
#include "cloud/access_token.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/app_error.hpp"
#include "fakes/fake_http_server.hpp"
#include "support/cloud_vault.hpp"

namespace quorvel::cloud {
namespace {

using fakes::FakeHttpServer;
using fakes::FakeHttpStep;

constexpr const char* kNewTokens =
    R"({"accessToken":"new-a","refreshToken":"new-r","tokenType":"bearer","expiresIn":3600,"userId":"u9"})";

// Member order matters: `vault` refers into `cloud`, so `cloud` must be declared before it. The
// constructor body runs once all members are made, so each test starts signed in with `old-a` and
// `old-r`.
class AccessTokenTest : public ::testing::Test {
 protected:
  AccessTokenTest() { cloud.sign_in("old-a", "old-r"); }

  // Only an `AppError` is turned into text; another exception passes through and fails the test.
  // The closing text keeps a call that did not throw apart from the expected refusals.
  std::string error_text(const std::function<void()>& action) {
    try {
      action();
    } catch (const core::AppError& error) {
      return error.text();
    }
    return "(no error)";
  }
  bool has(const char* name) { return cloud.vault.has(name); }

  FakeHttpServer server;
  testing::CloudVault cloud;
  vault::Vault& vault = cloud.vault;
};

TEST_F(AccessTokenTest, AnAcceptedTokenIsReturnedWithoutARefresh) {
  server.script("/me", {FakeHttpStep::json(200, R"({"email":"a@b.c"})")});
  EXPECT_EQ(ensure_cloud_access_token(vault, server.base_url()), "old-a");
  EXPECT_TRUE(server.requests_to("/auth/refresh").empty());
}

TEST_F(AccessTokenTest, ARejectedTokenIsRefreshedAndTheNewSessionStored) {
  // Two 401s are scripted, since `ensure_cloud_access_token` asks once itself and the refresh asks
  // again under the lock.
  server.script("/me", {FakeHttpStep::json(401, ""), FakeHttpStep::json(401, "")});
  server.script("/auth/refresh", {FakeHttpStep::json(200, kNewTokens)});
  // The extra slash at the end of the base URL must not change the paths asked for.
  EXPECT_EQ(ensure_cloud_access_token(vault, server.base_url() + "/"), "new-a");
  const auto refreshes = server.requests_to("/auth/refresh");
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_EQ(refreshes[0].body, R"({"refreshToken":"old-r"})");
  // The renewal goes out without the rejected access token.
  EXPECT_EQ(refreshes[0].header("authorization"), "");
  EXPECT_EQ(vault.get("cloud-access-token"), "new-a");
  EXPECT_EQ(vault.get("cloud-refresh-token"), "new-r");
  EXPECT_EQ(vault.get("cloud-user-id"), "u9");
  EXPECT_EQ(vault.get("cloud-user-email"), "");
}

TEST_F(AccessTokenTest, ARejectedRefreshClearsTheTokensAndRecordsWhy) {
  // The id is set first so that its absence below proves a removal.
  vault.set("cloud-device-id", "d1");
  server.script("/me", {FakeHttpStep::json(401, "")});
  server.script("/auth/refresh", {FakeHttpStep::json(401, R"({"detail":"expired"})")});
  EXPECT_EQ(error_text([&] { refresh_cloud_tokens(vault, server.base_url()); }), "CLOUD_UNAUTHORIZED:expired");
  EXPECT_FALSE(has("cloud-access-token"));
  EXPECT_FALSE(has("cloud-refresh-token"));
  EXPECT_FALSE(has("cloud-device-id"));
  EXPECT_EQ(vault.get("cloud-pending-sync"), "1");
  EXPECT_EQ(vault.get("cloud-last-sync-error"), "Store error: CLOUD_UNAUTHORIZED:expired");
}

TEST_F(AccessTokenTest, TheRecordedRefusalShowsNoTokenTheCloudQuoted) {
  server.script("/me", {FakeHttpStep::json(401, "")});
  server.script("/auth/refresh", {FakeHttpStep::json(401, R"({"detail":"Bearer old-r is revoked"})")});
  // The caller gets the cloud's words unchanged, while in the stored copy `Bearer old-r` is
  // replaced as one piece.
  EXPECT_EQ(error_text([&] { refresh_cloud_tokens(vault, server.base_url()); }), "CLOUD_UNAUTHORIZED:Bearer old-r is revoked");
  EXPECT_EQ(vault.get("cloud-last-sync-error"), "Store error: CLOUD_UNAUTHORIZED:[REDACTED] is revoked");
}

TEST_F(AccessTokenTest, OtherRefreshFailuresKeepTheTokens) {
  struct Case {
    FakeHttpStep answer;
    std::string error_start;
  };
  for (const Case& c : {Case{FakeHttpStep::json(503, R"({"detail":"down"})"), "CLOUD_SERVER:down"},
                        Case{FakeHttpStep::json(200, R"({"accessToken":"a","refreshToken":"r","expiresIn":1,"userId":"u"})"),
                             "cloud json: missing field `tokenType`; body="}}) {
    // A server for each case keeps scripts and request counts apart. The vault is shared, so the
    // second case also needs the first to have kept the tokens.
    FakeHttpServer own;
    own.script("/me", {FakeHttpStep::json(401, "")});
    own.script("/auth/refresh", {c.answer});
    EXPECT_TRUE(error_text([&] { refresh_cloud_tokens(vault, own.base_url()); }).starts_with(c.error_start));
    EXPECT_EQ(own.requests_to("/auth/refresh").size(), 1u);
    EXPECT_EQ(vault.get("cloud-access-token"), "old-a");
    EXPECT_EQ(vault.get("cloud-refresh-token"), "old-r");
  }
}

// A token answer that does not read still holds the new tokens: the error
// names what was wrong and the body's length, never a token.
TEST_F(AccessTokenTest, AnUnreadableTokenAnswerShowsNoToken) {
  struct Case {
    std::string body;
    std::string error;
  };
  // The first body is 87 bytes. The second has 16 more for `"tokenType":"b",` and 13 more because
  // `"new-secret-x"` stands in place of `1`, which makes 116. The third is cut off, and only the
  // start of its error is fixed here.
  for (const Case& c : {
           Case{R"({"accessToken":"new-secret-a","refreshToken":"new-secret-r","expiresIn":1,"userId":"u"})",
                "cloud json: missing field `tokenType`; body=<87 bytes withheld>"},
           Case{R"({"accessToken":"new-secret-a","refreshToken":"new-secret-r","tokenType":"b","expiresIn":"new-secret-x","userId":"u"})",
                "cloud json: invalid type: string <withheld>, expected i64; body=<116 bytes withheld>"},
           Case{R"({"accessToken":"new-secret-a",)", "cloud json: "},
       }) {
    SCOPED_TRACE(c.body);
    FakeHttpServer own;
    own.script("/me", {FakeHttpStep::json(401, "")});
    own.script("/auth/refresh", {FakeHttpStep::json(200, c.body)});
    const std::string text = error_text([&] { refresh_cloud_tokens(vault, own.base_url()); });
    EXPECT_TRUE(text.starts_with(c.error)) << text;
    EXPECT_EQ(text.find("new-secret"), std::string::npos) << text;
    EXPECT_NE(text.find("bytes withheld>"), std::string::npos) << text;
  }
}

TEST_F(AccessTokenTest, AForbiddenAnswerIsNotRefreshed) {
  server.script("/me", {FakeHttpStep::json(403, R"({"detail":"banned"})")});
  EXPECT_EQ(error_text([&] { ensure_cloud_access_token(vault, server.base_url()); }), "CLOUD_FORBIDDEN:banned");
  EXPECT_TRUE(server.requests_to("/auth/refresh").empty());
}

TEST_F(AccessTokenTest, AMissingRefreshTokenChangesNothing) {
  vault.remove("cloud-refresh-token");
  server.script("/me", {FakeHttpStep::json(401, "")});
  // The error's kind is wanted here, not its text, so `error_text` would not serve.
  try {
    refresh_cloud_tokens(vault, server.base_url());
    ADD_FAILURE() << "refreshed";
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.kind(), core::AppErrorKind::kCredentialMissing);
  }
  EXPECT_EQ(vault.get("cloud-access-token"), "old-a");
  EXPECT_TRUE(server.requests_to("/auth/refresh").empty());
}

TEST_F(AccessTokenTest, ConcurrentRefreshesSpendTheRefreshTokenOnce) {
  // Each caller checks once on its own and once under the lock, four requests in all. Whatever the
  // threads' timing, the lock puts the later caller's second check last, so that one gets the 200:
  // it asks with the `new-a` the other has stored and returns it without a second refresh.
  server.script("/me", {FakeHttpStep::json(401, ""), FakeHttpStep::json(401, ""), FakeHttpStep::json(401, ""),
                        FakeHttpStep::json(200, "{}")});
  server.script("/auth/refresh", {FakeHttpStep::json(200, kNewTokens)});
  std::string first;
  std::string second;
  std::thread other([&] { first = ensure_cloud_access_token(vault, server.base_url()); });
  second = ensure_cloud_access_token(vault, server.base_url());
  other.join();
  EXPECT_EQ(first, "new-a");
  EXPECT_EQ(second, "new-a");
  EXPECT_EQ(server.requests_to("/auth/refresh").size(), 1u);
  EXPECT_EQ(server.requests_to("/me").back().header("authorization"), "Bearer new-a");
}

// Another caller's refresh holds the lock (its exchanges may take minutes):
// a cancelled caller stops waiting for it, and the holder keeps the lock.
TEST_F(AccessTokenTest, ACancelEndsTheWaitForAnotherCallersRefresh) {
  // `other_refresh` keeps the lock to the end of the test, so the waiting call can end only
  // through the cancel.
  const vault::TokenWork other_refresh = vault.token_renewals().renew("cloud-refresh-token", core::CancelToken());
  ASSERT_TRUE(other_refresh.held());
  const core::CancelToken cancel;
  auto waiting = std::async(std::launch::async, [&] {
    return error_text([&] { refresh_cloud_tokens(vault, server.base_url(), cancel); });
  });
  cancel.cancel();
  EXPECT_EQ(waiting.get(), "CLOUD_CANCELLED");
  // Not even `/me` was asked, as that check comes after the lock.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(vault.get("cloud-access-token"), "old-a");
}

TEST_F(AccessTokenTest, ACancelEndsAnAttemptTheCloudHoldsOpen) {
  FakeHttpStep open{.status = 200, .hang = true};
  server.script("/me", {open});
  const core::CancelToken cancel;
  auto refreshing = std::async(std::launch::async, [&] {
    return error_text([&] { refresh_cloud_tokens(vault, server.base_url(), cancel); });
  });
  // Cancelling only after the request has arrived makes sure that an attempt is under way, not a
  // wait for the lock.
  ASSERT_TRUE(server.await_requests("/me", 1, std::chrono::seconds(20)));
  cancel.cancel();
  EXPECT_EQ(refreshing.get(), "CLOUD_CANCELLED");
  // The hang-up shows that the cancelled call dropped its connection instead of leaving it open.
  EXPECT_TRUE(server.await_hangups(1, std::chrono::seconds(20)));
  EXPECT_TRUE(server.requests_to("/auth/refresh").empty());
  EXPECT_EQ(vault.get("cloud-refresh-token"), "old-r");
  // The lock was given back: the next refresh runs.
  server.script("/me", {FakeHttpStep::json(200, "{}")});
  // `/me` now accepts the stored token, so the refresh returns it as it is.
  EXPECT_EQ(refresh_cloud_tokens(vault, server.base_url()), "old-a");
}

}  // namespace
}  // namespace quorvel::cloud
