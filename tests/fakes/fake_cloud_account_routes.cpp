// The account routes of the fake cloud: proving a token and refreshing a
// session.

#include "fakes/fake_cloud.hpp"

namespace quorvel::fakes {

void add_account_routes(FakeCloud& cloud) {
  cloud.route("GET", "/me", [](FakeCloudState&, FakeCloudRequest& request) {
    core::Json me = core::Json::object();
    me["id"] = request.account->user_id;
    me["email"] = request.account->email;
    return FakeHttpStep::json(200, me.dump());
  });

  cloud.route(
      "POST", "/auth/refresh",
      [](FakeCloudState& state, FakeCloudRequest& request) {
        const core::Json* token = request.body.is_object() ? core::find_member(request.body, "refreshToken") : nullptr;
        for (FakeCloudAccount& account : state.accounts) {
          for (FakeCloudSession& session : account.sessions) {
            if (token == nullptr || !token->is_string() || session.refresh_token != token->get<std::string>()) continue;
            // Rotated: the old tokens stop working.
            ++state.clock;
            session = FakeCloudSession{"access-" + std::to_string(state.clock), "refresh-" + std::to_string(state.clock)};
            core::Json answer = core::Json::object();
            answer["accessToken"] = session.access_token;
            answer["refreshToken"] = session.refresh_token;
            answer["tokenType"] = "bearer";
            answer["expiresIn"] = 3600;
            answer["userId"] = account.user_id;
            return FakeHttpStep::json(200, answer.dump());
          }
        }
        return FakeHttpStep::json(401, R"({"detail":"Invalid refresh token"})");
      },
      false);
}

}  // namespace quorvel::fakes
