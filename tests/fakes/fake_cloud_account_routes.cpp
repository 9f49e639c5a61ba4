// The account routes of the fake cloud: proving a token, refreshing and
// ending a session, password sign-in and registration, the browser sign-in
// poll, the password reset and the web hand-off.

#include "fakes/fake_cloud.hpp"

namespace quorvel::fakes {
namespace {

// Builds an error answer whose JSON body holds only the "detail" text. Going through the Json type
// escapes whatever the text contains.
FakeHttpStep refused(int status, std::string_view detail) {
  core::Json body = core::Json::object();
  body["detail"] = detail;
  return FakeHttpStep::json(status, body.dump());
}

// Registers the routes that work on an existing session. "/me" and "/auth/logout" keep the default
// authentication, so their handlers may use request.account without a null check; the refresh
// route turns it off and finds the account itself.
void add_session_routes(FakeCloud& cloud) {
  cloud.route("GET", "/me", [](FakeCloudState&, FakeCloudRequest& request) {
    core::Json me = core::Json::object();
    me["id"] = request.account->user_id;
    me["email"] = request.account->email;
    return FakeHttpStep::json(200, me.dump());
  });

  cloud.route(
      "POST", "/auth/refresh",
      [](FakeCloudState& state, FakeCloudRequest& request) {
        // The refresh token alone identifies the session, so the search runs over the sessions of
        // every account. This lets a client whose access token no longer works still get a new
        // pair.
        const std::string token = text_of(request.body, "refreshToken");
        for (FakeCloudAccount& account : state.accounts) {
          for (FakeCloudSession& session : account.sessions) {
            // A missing or non-text refreshToken reads as "", which must not match a session that
            // was stored with an empty refresh token.
            if (token.empty() || session.refresh_token != token) continue;
            // Rotated: the old tokens stop working.
            ++state.clock;
            // The session is replaced in place, so the account keeps the same number of sessions.
            // Both names use the tick just taken: with the clock at 4 the new pair is "access-5"
            // and "refresh-5". The clock also numbers record changes, so token numbers can have
            // gaps.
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
        return refused(401, "Invalid refresh token");
      },
      false);

  cloud.route("POST", "/auth/logout", [](FakeCloudState&, FakeCloudRequest& request) {
    const std::string token = text_of(request.body, "refreshToken");
    // Only sessions of the bearer's own account are searched, and the refresh token decides which
    // one ends, not the access token that authenticated the call. A token that matches nothing
    // removes nothing and still gets 200.
    std::erase_if(request.account->sessions, [&](const FakeCloudSession& session) { return session.refresh_token == token; });
    return FakeHttpStep::json(200, "{}");
  });
}

// Registers the routes that open a session. The caller has none yet, so each is unauthenticated
// and must look its account up instead of using request.account.
void add_sign_in_routes(FakeCloud& cloud) {
  cloud.route(
      "POST", "/auth/login",
      [](FakeCloudState& state, FakeCloudRequest& request) {
        FakeCloudAccount* account = state.account_by_email(text_of(request.body, "email"));
        const std::string password = text_of(request.body, "password");
        // The empty check keeps an account without password sign-in closed: a request with no
        // password also reads as "" and would otherwise compare equal. All three failures give the
        // same answer.
        if (account == nullptr || account->password.empty() || account->password != password) {
          return refused(401, "Invalid email or password");
        }
        return FakeHttpStep::json(200, state.open_session(*account).dump());
      },
      false);

  cloud.route(
      "POST", "/auth/register",
      [](FakeCloudState& state, FakeCloudRequest& request) {
        const std::string email = text_of(request.body, "email");
        if (state.account_by_email(email) != nullptr) return refused(409, "Email already registered");
        // The id is counted before the account is added, so with two accounts present the new one
        // is "user-3". Growing the vector can move the accounts, which makes earlier
        // FakeCloudAccount pointers invalid; the new account is therefore fetched with back()
        // afterwards.
        state.accounts.push_back(FakeCloudAccount{.user_id = "user-" + std::to_string(state.accounts.size() + 1),
                                                  .email = email,
                                                  .password = text_of(request.body, "password"),
                                                  .display_name = text_of(request.body, "displayName")});
        return FakeHttpStep::json(200, state.open_session(state.accounts.back()).dump());
      },
      false);

  cloud.route(
      "POST", "/auth/desktop/poll",
      [](FakeCloudState& state, FakeCloudRequest& request) {
        const auto ready = state.desktop_sign_ins.find(text_of(request.body, "state"));
        // An unlisted state and a listed user id without an account both end as null, and both are
        // reported as pending. Past the check below, `ready` is known to be a real entry and can
        // be erased.
        FakeCloudAccount* account = ready == state.desktop_sign_ins.end() ? nullptr : state.account_by_id(ready->second);
        if (account == nullptr) return FakeHttpStep::json(200, R"({"status":"pending","tokens":null})");
        core::Json answer = core::Json::object();
        answer["status"] = "ready";
        answer["tokens"] = state.open_session(*account);
        // A hand-off completes once.
        state.desktop_sign_ins.erase(ready);
        return FakeHttpStep::json(200, answer.dump());
      },
      false);
}

// Registers the two halves of a password reset, joined by state.reset_tokens: the first route
// stores a token for an address, the second looks it up and uses it up.
void add_password_reset_routes(FakeCloud& cloud) {
  cloud.route(
      "POST", "/auth/forgot-password",
      [](FakeCloudState& state, FakeCloudRequest& request) {
        // Known or not, the answer is the same: the address is not confirmed.
        if (FakeCloudAccount* account = state.account_by_email(text_of(request.body, "email"))) {
          // The token is not part of the answer; a test reads it from the state. With the clock at
          // 7 it is "reset-8". Asking again adds another token and leaves the earlier one usable.
          state.reset_tokens["reset-" + std::to_string(++state.clock)] = account->email;
        }
        return FakeHttpStep::json(202, "");
      },
      false);

  cloud.route(
      "POST", "/auth/reset-password",
      [](FakeCloudState& state, FakeCloudRequest& request) {
        const auto token = state.reset_tokens.find(text_of(request.body, "token"));
        FakeCloudAccount* account = token == state.reset_tokens.end() ? nullptr : state.account_by_email(token->second);
        // Covers a token that was never issued, one already used, and one whose address no longer
        // has an account.
        if (account == nullptr) return refused(422, "Invalid or expired reset token");
        account->password = text_of(request.body, "newPassword");
        // Erased only after the password is set, so a token works once and a second try gets 422.
        state.reset_tokens.erase(token);
        return FakeHttpStep::json(204, "");
      },
      false);
}

void add_web_handoff_route(FakeCloud& cloud) {
  cloud.route("POST", "/me/web-handoff", [](FakeCloudState& state, FakeCloudRequest& request) {
    // Advancing the clock gives each call a code of its own, though no record changes. The code
    // appears in the answer only and is not kept in the state.
    const std::string code = "handoff-" + std::to_string(++state.clock);
    core::Json answer = core::Json::object();
    answer["url"] = "https://web.quorvel.test/handoff?code=" + code + "&next=" + text_of(request.body, "path");
    answer["code"] = code;
    answer["expiresIn"] = 120;
    answer["userId"] = request.account->user_id;
    return FakeHttpStep::json(200, answer.dump());
  });
}

}  // namespace

// Each route added here has its own method and fixed path, so the order of these calls does not
// matter.
void add_account_routes(FakeCloud& cloud) {
  add_session_routes(cloud);
  add_sign_in_routes(cloud);
  add_password_reset_routes(cloud);
  add_web_handoff_route(cloud);
}

}  // namespace quorvel::fakes
