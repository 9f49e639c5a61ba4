#pragma once
// The cloud's two outside-service sign-in endpoints on loopback:
// GET /oauth/{service}/config answers the settings the test gave (by
// default enabled, with a client id and a redirect address on this fake's
// origin), and POST /oauth/{service}/token exchanges a code or a refresh
// token for new numbered tokens unless the test queued other answers.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "fakes/fake_http_server.hpp"

namespace quorvel::fakes {

class FakeOAuthCloud {
 public:
  FakeOAuthCloud();

  // "http://127.0.0.1:<port>", the cloud API base address.
  std::string base_url() const { return server_.base_url(); }
  // The redirect address the default settings of `service` carry.
  std::string redirect_uri(const std::string& service) const;

  // From now on GET /oauth/{service}/config answers `answer`.
  void set_config(const std::string& service, FakeHttpStep answer);
  // The next token request of `service` gets `answer` instead of new tokens.
  void queue_token_answer(const std::string& service, FakeHttpStep answer);

  // The bodies of the token requests of `service`, in order.
  std::vector<core::Json> token_requests(const std::string& service) const;
  std::size_t config_requests(const std::string& service) const;
  FakeHttpServer& server() { return server_; }

 private:
  FakeHttpStep exchange(const RecordedRequest& request);

  mutable std::mutex mutex_;  // guards configs_ and issued_
  std::map<std::string, FakeHttpStep> configs_;
  int issued_ = 0;
  // Last, so that it stops serving before the members its responders read go.
  FakeHttpServer server_;
};

}  // namespace quorvel::fakes
