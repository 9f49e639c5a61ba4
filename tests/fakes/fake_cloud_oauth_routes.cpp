// The outside-service sign-in routes of the fake cloud: the sign-in settings
// of Neon and Supabase, and the token endpoint that exchanges a code (with
// its verifier) or a refresh token for new tokens. Neither needs a session.

#include "fakes/fake_cloud.hpp"

namespace quorvel::fakes {
namespace {

// Both routes check this first, so any other service name gets 404, even if a test stored a
// configuration under it.
bool is_service(const std::string& service) { return service == "neon" || service == "supabase"; }

}  // namespace

void add_oauth_routes(FakeCloud& cloud) {
  // The address is taken once and copied into the handler, which then needs no reference to the
  // cloud. The HTTP server must already be listening, since the address contains its port.
  const std::string base = cloud.base_url();
  cloud.route(
      "GET", "/oauth/{service}/config",
      [base](FakeCloudState& state, FakeCloudRequest& request) {
        const std::string& service = request.params.at("service");
        if (!is_service(service)) return FakeHttpStep::json(404, R"({"detail":"unknown service"})");
        if (const auto found = state.oauth_configs.find(service); found != state.oauth_configs.end()) {
          // A stored step is returned as it is, status included, so a test can also make this
          // route fail.
          return found->second;
        }
        core::Json config = core::Json::object();
        config["enabled"] = true;
        config["clientId"] = "client-" + service;
        config["redirectUri"] = base + "/oauth/" + service + "/callback";
        return FakeHttpStep::json(200, config.dump());
      },
      false);

  cloud.route(
      "POST", "/oauth/{service}/token",
      [](FakeCloudState& state, FakeCloudRequest& request) {
        if (!is_service(request.params.at("service"))) return FakeHttpStep::json(404, R"({"detail":"unknown service"})");
        const std::string grant = text_of(request.body, "grant_type");
        // The code and its verifier only have to be present; their values are not compared with
        // anything. A test can therefore send any non-empty text.
        const bool code_grant =
            grant == "authorization_code" && !text_of(request.body, "code").empty() &&
            !text_of(request.body, "code_verifier").empty();
        const bool refresh_grant = grant == "refresh_token" && !text_of(request.body, "refresh_token").empty();
        if (!code_grant && !refresh_grant) return FakeHttpStep::json(400, R"({"detail":"invalid_grant"})");
        // One counter serves both services and both grants: a first code exchange for neon gives
        // "service-access-1", and a refresh for supabase after it gives "service-refresh-2".
        // Refused requests return earlier and use no number.
        const std::string n = std::to_string(++state.oauth_tokens_issued);
        core::Json answer = core::Json::object();
        answer["access_token"] = "service-access-" + n;
        answer["refresh_token"] = "service-refresh-" + n;
        answer["expires_in"] = 3600;
        return FakeHttpStep::json(200, answer.dump());
      },
      false);
}

}  // namespace quorvel::fakes
