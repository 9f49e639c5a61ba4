/*
 * Serves the configuration and token endpoints of each service in kServices from one loopback
 * server. Settings are looked up in configs_ at request time, so a change counts from the next
 * request, while a token request with no queued answer goes to exchange, which decides from the
 * JSON body alone. The request history is read back from the server.
 */
#include "fakes/fake_oauth_cloud.hpp"

namespace quorvel::fakes {
namespace {

constexpr const char* kServices[] = {"neon", "supabase"};

std::string config_path(const std::string& service) { return "/oauth/" + service + "/config"; }
std::string token_path(const std::string& service) { return "/oauth/" + service + "/token"; }

}  // namespace

FakeOAuthCloud::FakeOAuthCloud() {
  for (const std::string service : kServices) {
    configs_[service] = FakeHttpStep::json(
        200, R"({"enabled":true,"clientId":"client-)" + service + R"(","redirectUri":")" + redirect_uri(service) + "\"}");
    // The responder outlives the loop iteration, so it holds its own copy of service; the lock is
    // needed because set_config may replace the entry meanwhile.
    server_.respond(config_path(service), [this, service](const RecordedRequest&) {
      std::lock_guard lock(mutex_);
      return configs_.at(service);
    });
    server_.respond(token_path(service), [this](const RecordedRequest& request) { return exchange(request); });
  }
}

std::string FakeOAuthCloud::redirect_uri(const std::string& service) const {
  return base_url() + "/oauth/" + service + "/callback";
}

void FakeOAuthCloud::set_config(const std::string& service, FakeHttpStep answer) {
  std::lock_guard lock(mutex_);
  configs_[service] = std::move(answer);
}

void FakeOAuthCloud::queue_token_answer(const std::string& service, FakeHttpStep answer) {
  server_.script(token_path(service), {std::move(answer)});
}

// A grant with a code or a refresh token gets new tokens; anything else is
// refused as the cloud refuses it.
FakeHttpStep FakeOAuthCloud::exchange(const RecordedRequest& request) {
  core::Json body;
  try {
    body = core::parse_json(request.body);
  } catch (const core::JsonReadError&) {
  }
  // The is_object() test comes first so that value() is only asked of an object. A code without a
  // code_verifier is refused with 400.
  const bool code_grant = body.is_object() && body.value("grant_type", "") == "authorization_code" &&
                          !body.value("code", "").empty() && !body.value("code_verifier", "").empty();
  const bool refresh_grant =
      body.is_object() && body.value("grant_type", "") == "refresh_token" && !body.value("refresh_token", "").empty();
  if (!code_grant && !refresh_grant) return FakeHttpStep::json(400, R"({"detail":"invalid_grant"})");
  std::lock_guard lock(mutex_);
  // One counter serves both services: after access-1 for neon, supabase gets access-2. Refused
  // grants have returned above and use up no number.
  const std::string n = std::to_string(++issued_);
  return FakeHttpStep::json(
      200, R"({"access_token":"access-)" + n + R"(","refresh_token":"refresh-)" + n + R"(","expires_in":3600})");
}

std::vector<core::Json> FakeOAuthCloud::token_requests(const std::string& service) const {
  std::vector<core::Json> bodies;
  // Refused requests are included, and a body that is not JSON makes this throw.
  for (const RecordedRequest& request : server_.requests_to(token_path(service))) {
    bodies.push_back(core::parse_json(request.body));
  }
  return bodies;
}

std::size_t FakeOAuthCloud::config_requests(const std::string& service) const {
  return server_.requests_to(config_path(service)).size();
}

}  // namespace quorvel::fakes
