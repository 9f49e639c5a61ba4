#include "cloud/cloud_client.hpp"

#include <gtest/gtest.h>

#include "cloud/cloud_errors.hpp"
#include "core/app_error.hpp"
#include "fakes/fake_http_server.hpp"
#include "support/loopback_socket.hpp"

namespace quorvel::cloud {
namespace {

using fakes::FakeHttpServer;
using fakes::FakeHttpStep;
using namespace std::chrono_literals;

std::string store_text_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.kind(), core::AppErrorKind::kStore);
    return error.text();
  }
  return "(no error)";
}

TEST(MapCloudErrorResponse, GivesTheCodeAndDetailOfAnErrorAnswer) {
  const std::string html = "<html>" + std::string(1994, 'x');
  std::string accented;
  for (int i = 0; i < 200; ++i) accented += "é";
  struct Case {
    int status;
    std::string body;
    std::string text;
  };
  for (const Case& c : std::initializer_list<Case>{
           {401, "", "CLOUD_UNAUTHORIZED:"},
           {403, R"({"code":"rate_limited","detail":"slow down"})", "CLOUD_RATE_LIMIT:slow down"},
           {403, R"({"detail":"no"})", "CLOUD_FORBIDDEN:no"},
           {404, R"({"detail":""})", "CLOUD_NOT_FOUND:"},
           {409, "taken", "CLOUD_CONFLICT:taken"},
           {422, R"({"detail":[{"msg":"bad email"},{"msg":"other"}]})", "CLOUD_VALIDATION:bad email"},
           {422, R"({"detail":[]})", R"(CLOUD_VALIDATION:{"detail":[]})"},
           {429, "later", "CLOUD_RATE_LIMIT:later"},
           {500, html, "CLOUD_SERVER:" + html.substr(0, 160)},
           {599, accented, "CLOUD_SERVER:" + accented.substr(0, 320)},
           {418, "teapot", "CLOUD_ERROR:teapot"},
       }) {
    const core::AppError error = map_cloud_error_response(c.status, c.body);
    EXPECT_EQ(error.text(), c.text) << c.status << " " << c.body;
    EXPECT_EQ(error.server_code().state, c.text.substr(0, c.text.find(':')));
  }
}

// Only the answer's code makes an error unauthorised; a text that merely
// begins with the word (a relayed detail) does not.
TEST(IsCloudUnauthorized, DecidesByTheAnswersCode) {
  EXPECT_TRUE(is_cloud_unauthorized(map_cloud_error_response(401, R"({"detail":"expired"})")));
  EXPECT_FALSE(is_cloud_unauthorized(map_cloud_error_response(401, R"({"code":"rate_limited"})")));
  EXPECT_FALSE(is_cloud_unauthorized(map_cloud_error_response(409, "CLOUD_UNAUTHORIZED")));
  EXPECT_FALSE(is_cloud_unauthorized(core::AppError::store("CLOUD_UNAUTHORIZED:relayed")));
  EXPECT_FALSE(is_cloud_unauthorized(core::AppError::query("x").with_server_code({.state = "CLOUD_UNAUTHORIZED"})));
}

TEST(CloudEndpoint, KeepsOneSlashBeforeThePath) {
  EXPECT_EQ(cloud_endpoint("https://h/api/v1//", "/me"), "https://h/api/v1/me");
  EXPECT_EQ(cloud_endpoint("https://h/api/v1", "/ai/proxy"), "https://h/api/v1/ai/proxy");
}

struct RetryCase {
  std::vector<int> statuses;
  std::string outcome;  // the JSON read, or the error text
  std::size_t requests;
};

// The waits are recorded, not sat through: what they are does not depend on
// how busy the machine is. RefusedConnectionsEndInCloudNetworkAfterTheWaits
// sleeps the product's own.
TEST(SendCloudRequest, RetriesBusyAnswersTwiceWithGrowingWaits) {
  for (const RetryCase& c : std::initializer_list<RetryCase>{
           {{503, 503, 200}, R"({"n":3})", 3},
           {{503, 503, 503}, "CLOUD_SERVER:busy 3", 3},
           {{500, 429, 429}, "CLOUD_RATE_LIMIT:busy 3", 3},
           {{404}, "CLOUD_NOT_FOUND:busy 1", 1},
           {{422}, "CLOUD_VALIDATION:busy 1", 1},
       }) {
    FakeHttpServer server;
    std::vector<FakeHttpStep> steps;
    for (std::size_t i = 0; i < c.statuses.size(); ++i) {
      const std::string n = std::to_string(i + 1);
      steps.push_back(FakeHttpStep::json(c.statuses[i], c.statuses[i] == 200 ? R"({"n":)" + n + "}"
                                                                             : R"({"detail":"busy )" + n + "\"}"));
    }
    server.script("/api/v1/me", steps);
    std::vector<std::chrono::milliseconds> waits;
    const auto record = [&](const core::CancelToken&, std::chrono::milliseconds wait) { waits.push_back(wait); };
    std::string outcome;
    try {
      net::HttpResponse response =
          send_cloud_request(build_cloud_http_client(),
                             CloudRequest{.url = server.base_url() + "/api/v1/me", .access_token = "tok"},
                             core::CancelToken(), record);
      outcome = read_cloud_json_response(response);
    } catch (const core::AppError& error) {
      outcome = error.text();
    }
    EXPECT_EQ(outcome, c.outcome);
    const auto requests = server.requests_to("/api/v1/me");
    ASSERT_EQ(requests.size(), c.requests);
    EXPECT_EQ(requests[0].header("authorization"), "Bearer tok");
    const std::vector<std::chrono::milliseconds> growing = {400ms, 800ms};
    EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>(growing.begin(), growing.begin() + (c.requests - 1)));
  }
}

// A new connection costs a TCP handshake (and a TLS one) to a cloud that may
// be a hundred milliseconds away: exchanges with it share one.
TEST(BuildCloudHttpClient, ExchangesWithTheCloudShareOneConnection) {
  FakeHttpServer server;
  server.script("/api/v1/me", {FakeHttpStep::json(200, R"({"n":1})"), FakeHttpStep::json(200, R"({"n":2})")});
  for (const char* expected : {R"({"n":1})", R"({"n":2})"}) {
    net::HttpResponse response = send_cloud_request(
        build_cloud_http_client(), CloudRequest{.url = server.base_url() + "/api/v1/me", .access_token = "tok"});
    EXPECT_EQ(read_cloud_json_response(response), expected);
  }
  EXPECT_EQ(server.connections_accepted(), 1u);
}

// Sending again must not create anything twice: a request that may (any
// method but GET) goes again only when it provably never reached the
// cloud, a refused connection or a 429 or 503 the cloud answered without
// acting; after a time-out or another 5xx it may have acted.
TEST(SendCloudRequest, OnlyRequestsThatCreateNothingTwiceAreSentAgainAfterTheCloudMayHaveActed) {
  struct Case {
    const char* name;
    std::string method;
    std::vector<FakeHttpStep> answers;  // before a success
    std::size_t requests;
    std::optional<net::Resend> resend{};
  };
  const FakeHttpStep silent{.head_delay = 5s};  // beyond the client's time limit below
  for (const Case& c : std::vector<Case>{
           {"GET after 500s", "GET", {FakeHttpStep::json(500, "{}"), FakeHttpStep::json(502, "{}")}, 3},
           {"GET after time-outs", "GET", {silent, silent}, 3},
           {"POST after a 500", "POST", {FakeHttpStep::json(500, "{}")}, 1},
           {"POST after a 504", "POST", {FakeHttpStep::json(504, "{}")}, 1},
           {"POST after a time-out", "POST", {silent}, 1},
           {"DELETE after a 502", "DELETE", {FakeHttpStep::json(502, "{}")}, 1},
           {"POST after 503s", "POST", {FakeHttpStep::json(503, "{}"), FakeHttpStep::json(503, "{}")}, 3},
           {"PUT after a 429", "PUT", {FakeHttpStep::json(429, "{}")}, 2},
           // An upsert, or a call the server tells apart by its key.
           {"a repeatable POST after a 500", "POST", {FakeHttpStep::json(500, "{}"), FakeHttpStep::json(504, "{}")}, 3,
            net::Resend::kAfterAnyFailure},
           {"a repeatable POST after a time-out", "POST", {silent}, 2, net::Resend::kAfterAnyFailure},
       }) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server;
    std::vector<FakeHttpStep> steps = c.answers;
    steps.push_back(FakeHttpStep::json(200, "{}"));
    server.script("/x", steps);
    const auto no_wait = [](const core::CancelToken&, std::chrono::milliseconds) {};
    try {
      net::HttpResponse response =
          send_cloud_request(build_cloud_http_client(300ms),
                             CloudRequest{.method = c.method,
                                          .url = server.base_url() + "/x",
                                          .json_body = "{}",
                                          .resend = c.resend},
                             core::CancelToken(), no_wait);
      read_cloud_body_text(response);
    } catch (const core::AppError&) {
      // The answer given up on; what was sent is the point.
    }
    EXPECT_EQ(server.requests_to("/x").size(), c.requests);
  }
}

TEST(SendCloudRequest, RefusedConnectionsEndInCloudNetworkAfterTheWaits) {
  const testing::RefusedLoopbackPort refused;
  const std::string url = refused.base_url() + "/me";
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(store_text_of([&] { send_cloud_request(build_cloud_http_client(), CloudRequest{.url = url}); }),
            "CLOUD_NETWORK");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1200ms);
}

TEST(SendCloudRequest, AnInvalidAddressFailsAtOnce) {
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(store_text_of([&] {
                send_cloud_request(build_cloud_http_client(), CloudRequest{.url = "nota://url"});
              }).starts_with("CLOUD_HTTP:"));
  // Below the 1.2 s of retry waits: the address is refused before any attempt.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1200ms);
}

TEST(SendCloudRequest, NeverSendsATokenOrSecretOverPlainHttpToAnotherHost) {
  for (const CloudRequest& request :
       {CloudRequest{.url = "http://192.0.2.1/api/v1/me", .access_token = "tok"},
        CloudRequest{.method = "POST", .url = "http://192.0.2.1/auth/refresh", .json_body = "{}",
                     .body_is_secret = true}}) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(store_text_of([&] { send_cloud_request(build_cloud_http_client(), request); })
                    .starts_with("CLOUD_HTTP:the cloud address must use https"));
    // A connection attempt would wait for the connect time-out, a retry 1.2 s.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1200ms);
  }
}

// An answer is decoded by the character set its Content-Type names; what
// cannot be decoded becomes U+FFFD rather than failing the answer. Error
// answers are read the same way.
TEST(ReadCloudJsonResponse, AnswersAreDecodedByTheirCharacterSet) {
  struct Case {
    const char* name;
    int status;
    std::string content_type;
    std::string body;
    std::string outcome;  // the JSON read, or the error text
  };
  for (const Case& c : std::vector<Case>{
           {"ISO-8859-1", 200, "application/json; charset=ISO-8859-1", "[{\"title\":\"caf\xE9\"}]",
            "[{\"title\":\"caf\u00e9\"}]"},
           {"windows-1252", 200, "application/json;charset=\"windows-1252\"", "{\"price\":\"\x80 5\"}",
            "{\"price\":\"\u20ac 5\"}"},
           {"a stray byte in UTF-8", 200, "application/json; charset=utf-8", "{\"a\":\"x\xFFy\"}",
            "{\"a\":\"x\ufffdy\"}"},
           {"no character set", 200, "application/json", "{\"a\":\"\xC3\"}", "{\"a\":\"\ufffd\"}"},
           {"an error in ISO-8859-1", 404, "application/json; charset=iso-8859-1", "{\"detail\":\"no caf\xE9\"}",
            "CLOUD_NOT_FOUND:no caf\u00e9"},
       }) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server;
    server.script("/x", {FakeHttpStep{.status = c.status,
                                      .headers = {{"Content-Type", c.content_type}},
                                      .chunks = {{.bytes = c.body}}}});
    std::string outcome;
    try {
      net::HttpResponse response =
          send_cloud_request(build_cloud_http_client(), CloudRequest{.url = server.base_url() + "/x"});
      outcome = read_cloud_json_response(response);
    } catch (const core::AppError& error) {
      outcome = error.text();
    }
    EXPECT_EQ(outcome, c.outcome);
  }
}

TEST(ReadCloudJsonResponse, ASuccessThatIsNotJsonNamesTheWholeBody) {
  FakeHttpServer server;
  server.script("/x", {FakeHttpStep{.chunks = {{.bytes = "plain text here"}}}, FakeHttpStep{}});
  net::HttpResponse response = send_cloud_request(build_cloud_http_client(), CloudRequest{.url = server.base_url() + "/x"});
  const std::string text = store_text_of([&] { read_cloud_json_response(response); });
  EXPECT_TRUE(text.starts_with("cloud json: ")) << text;
  EXPECT_TRUE(text.ends_with("; body=plain text here")) << text;
  net::HttpResponse empty = send_cloud_request(build_cloud_http_client(), CloudRequest{.url = server.base_url() + "/x"});
  EXPECT_TRUE(store_text_of([&] { read_cloud_json_response(empty); }).ends_with("; body="));
}

}  // namespace
}  // namespace quorvel::cloud
