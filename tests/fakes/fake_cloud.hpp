#pragma once
// A stateful stand-in for the vendor's cloud API on the loopback HTTP fake:
// accounts with their sessions, the synchronised records of each account on
// the cloud's own clock, tombstones, and the model configuration. Routes are
// (method, path pattern, handler) entries; each area keeps its routes in a
// file of its own (fake_cloud_<area>_routes.cpp) with one `add_<area>_routes`
// function that the constructor calls. Scripted steps of the underlying
// server (`http().script`) go before the routes, for answers no real cloud
// would give.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "fakes/fake_http_server.hpp"

namespace quorvel::fakes {

struct FakeCloudSession {
  std::string access_token{};
  std::string refresh_token{};
};

// One synchronised record as the cloud keeps it.
struct FakeCloudRecord {
  core::Json data{};          // as pulled: the pushed data ("settings" unwrapped)
  std::string updated_at{};   // the change's "updatedAt"
  std::uint64_t tick = 0;     // the cloud's clock at the change
};

struct FakeCloudTombstone {
  std::string resource{};
  std::string id{};
  std::string deleted_at{};
  std::uint64_t tick = 0;
};

struct FakeCloudAccount {
  std::string user_id{};
  std::string email{};
  std::string password{};  // empty: no password sign-in
  std::string display_name{};
  std::vector<FakeCloudSession> sessions{};
  // By resource, then id ("" for "profile" and "settings").
  std::map<std::string, std::map<std::string, FakeCloudRecord>> records{};
  std::vector<FakeCloudTombstone> tombstones{};
  // The account's shared links, in the order created (GET /me/shares).
  core::Json shares = core::Json::array();
  // The body of GET /me/ai-config.
  std::string ai_config =
      R"({"provider":"openai","openaiModel":"gpt-4.1-mini","geminiModel":"","geminiSmartModel":"","enabled":true,"configured":true})";
};

// A workspace's team: the answers of GET /workspaces/{id}, its "/members"
// and its "/invites", as given (tests store shapes no real cloud sends).
struct FakeCloudTeam {
  core::Json workspace = core::Json::object();
  core::Json members = core::Json::array();
  core::Json invites = core::Json::array();
};

// Everything the routes share; reached under the fake's lock.
struct FakeCloudState {
  std::vector<FakeCloudAccount> accounts{};
  // The cloud's clock: one tick per stored change.
  std::uint64_t clock = 0;
  // The "serverTime" texts handed out, back to their ticks.
  std::map<std::string, std::uint64_t> issued_times{};
  // Changes the next pushes report as conflicts, with the server's error.
  std::map<std::pair<std::string, std::string>, std::string> forced_conflicts{};
  // While above 0, a push holding a dashboard or business record is refused
  // with 422 (counted down).
  int optional_item_rejections = 0;
  // The next answer on a path waits before its status line, or until the
  // test releases the name (FakeHttpServer::release).
  std::map<std::string, std::chrono::milliseconds> delay_next{};
  std::map<std::string, std::string> hold_next{};
  // GET /oauth/{service}/config answers, by service ("neon", "supabase");
  // a service without one is enabled, with the client id "client-{service}"
  // and the redirect address "{base}/oauth/{service}/callback".
  std::map<std::string, FakeHttpStep> oauth_configs{};
  // Tokens handed out by POST /oauth/{service}/token, for numbering them.
  int oauth_tokens_issued = 0;
  // Teams by workspace id (the id as decoded from the path).
  std::map<std::string, FakeCloudTeam> teams{};
  // Invitations and shares created so far, for numbering them.
  int invites_issued = 0;
  int shares_issued = 0;
  // Browser sign-ins by hand-off state: the user id signed in there; a
  // state not listed is still pending.
  std::map<std::string, std::string> desktop_sign_ins{};
  // Password reset tokens, to the e-mail address whose password they set.
  std::map<std::string, std::string> reset_tokens{};

  FakeCloudAccount* account_by_access_token(std::string_view token);
  FakeCloudAccount* account_by_id(std::string_view user_id);
  FakeCloudAccount* account_by_email(std::string_view email);
  // A new session of `account` on the cloud's clock, as a TokenResponse body.
  core::Json open_session(FakeCloudAccount& account);
  // The "serverTime" of the clock's current tick.
  std::string server_time();
};

struct FakeCloudRequest {
  const RecordedRequest* http = nullptr;
  core::Json body{};                          // the parsed body, null when none or not JSON
  std::map<std::string, std::string> params{};  // the "{name}" segments of the route, percent-decoded
  FakeCloudAccount* account = nullptr;        // the bearer token's account, for authenticated routes
};

class FakeCloud {
 public:
  using Handler = std::function<FakeHttpStep(FakeCloudState&, FakeCloudRequest&)>;

  FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  // The API base address: "http://127.0.0.1:<port>".
  std::string base_url() const { return http_.base_url(); }
  // Recorded requests and scripted overrides.
  FakeHttpServer& http() { return http_; }

  // Adds a route. `pattern` is a path whose "{name}" segments match any one
  // segment. An authenticated route answers 401 unless the bearer token is a
  // session's access token; its handler gets that account.
  void route(std::string method, std::string pattern, Handler handler, bool authenticated = true);

  // Adds an account with one session.
  void add_account(std::string user_id, std::string email, std::string access_token, std::string refresh_token);
  // Adds an account that signs in with `password`, without a session yet.
  void add_password_account(std::string user_id, std::string email, std::string password);

  // Runs `work(FakeCloudState&)` under the fake's lock.
  template <typename Work>
  auto with_state(Work&& work) {
    std::lock_guard lock(mutex_);
    return std::forward<Work>(work)(state_);
  }

 private:
  struct Route {
    std::string method{};
    std::vector<std::string> segments{};
    Handler handler{};
    bool authenticated = true;
  };
  std::optional<FakeHttpStep> answer(const RecordedRequest& request);

  std::mutex mutex_;  // guards state_ and routes_; held through each handler
  FakeCloudState state_{};
  std::vector<Route> routes_{};
  FakeHttpServer http_{};
};

// The member `key` of a request body as text; "" when absent or not a string.
inline std::string text_of(const core::Json& body, std::string_view key) {
  return core::text_member(body, key).value_or("");
}

// The routes of each area, one file each.
void add_account_routes(FakeCloud& cloud);  // GET /me, POST /auth/refresh, the other /auth/... routes, /me/web-handoff
void add_sync_routes(FakeCloud& cloud);     // POST /sync/push, /sync/pull, GET /me/ai-config
void add_oauth_routes(FakeCloud& cloud);    // GET /oauth/{service}/config, POST /oauth/{service}/token
void add_team_routes(FakeCloud& cloud);     // /workspaces/{id}, its /members and /invites; /me/shares

}  // namespace quorvel::fakes
