/*
 * Runs the HTTP client against a scripted server on the local machine and checks what it sends,
 * how it hands out a body and how it fails. A test scripts the answers for a path, sends a
 * request, then reads the response piece by piece or whole; named releases let it decide when the
 * server writes the next piece. Failures come as TransportError, whose kind is compared. The later
 * tests count the connections the server accepted to prove when one is reused, and the last checks
 * which URLs count as private channels.
 */
#include "net/http_client.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "fakes/fake_http_server.hpp"
#include "support/loopback_socket.hpp"

namespace quorvel::net {
namespace {

using fakes::FakeHttpChunk;
using fakes::FakeHttpServer;
using fakes::FakeHttpStep;
using namespace std::chrono_literals;

// Returns the kind of the TransportError that the action throws; other exceptions pass through and
// fail the test. When nothing is thrown, the kind returned is only a filler: ADD_FAILURE has
// already failed the test, even where kBuild is expected.
TransportFailureKind failure_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const TransportError& error) {
    return error.kind();
  }
  ADD_FAILURE() << "no transport error";
  return TransportFailureKind::kBuild;
}

TEST(HttpClient, SendsTheRequestAndReadsStatusHeadersAndBody) {
  FakeHttpServer server;
  // The second piece is held back until the test calls release("second").
  server.script("/echo", {FakeHttpStep{.status = 201,
                                       .headers = {{"X-Answer", "yes"}},
                                       .chunks = {{.bytes = "hello "}, {.bytes = "world", .await_release = "second"}}}});
  // The client is a temporary that is gone after this statement, so the response must be able to
  // go on reading without it.
  HttpResponse response = HttpClient().send(HttpRequest{.method = "POST",
                                                        .url = server.base_url() + "/echo?x=1",
                                                        .headers = {{"Content-Type", "application/json"}},
                                                        .body = R"({"a":1})"});
  EXPECT_EQ(response.status(), 201);
  // Header names are matched in any case: the server sent X-Answer.
  EXPECT_EQ(response.header("x-answer"), "yes");
  EXPECT_EQ(response.header("missing"), std::nullopt);
  // A piece written after the first was read comes as a chunk of its own.
  EXPECT_EQ(response.next_chunk(), "hello ");
  // Released only after the first read; sooner, both pieces could arrive together as one chunk.
  server.release("second");
  EXPECT_EQ(response.next_chunk(), "world");
  EXPECT_EQ(response.next_chunk(), std::nullopt);

  const auto requests = server.requests_to("/echo");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/echo?x=1");
  EXPECT_EQ(requests[0].body, R"({"a":1})");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].header("expect"), "");
}

TEST(HttpClient, ABodyCutShortIsATransportFailureAfterWhatArrived) {
  FakeHttpServer server;
  server.script("/cut", {FakeHttpStep{.chunks = {{.bytes = "part"}}, .close_mid_body = true}});
  HttpResponse response = HttpClient().send(HttpRequest{.url = server.base_url() + "/cut"});
  EXPECT_EQ(response.next_chunk(), "part");
  // What arrived before the connection broke is handed out first, and only the next read reports
  // the failure, so a caller can tell a short body from a complete one.
  EXPECT_EQ(failure_of([&] { response.next_chunk(); }), TransportFailureKind::kBody);
}

TEST(HttpClient, ACancelWakesAWaitingTransfer) {
  FakeHttpServer server;
  server.script("/hang", {FakeHttpStep{.chunks = {{.bytes = "first"}}, .hang = true}});
  core::CancelToken cancel;
  HttpResponse response = HttpClient().send(HttpRequest{.url = server.base_url() + "/hang"}, cancel);
  EXPECT_EQ(response.next_chunk(), "first");
  // Unwoken, the read would end at the client's total time-out as kTimeout.
  std::thread canceller([cancel] { cancel.cancel(); });
  EXPECT_EQ(failure_of([&] { response.next_chunk(); }), TransportFailureKind::kCancelled);
  canceller.join();
}

TEST(HttpClient, TransportFailuresAreClassified) {
  FakeHttpServer server;
  server.script("/slow", {FakeHttpStep{.chunks = {{.bytes = "x"}}, .hang = true}});
  const testing::RefusedLoopbackPort refused;
  const std::string closed_port_url = refused.base_url() + "/";
  // A malformed URL and a scheme the client does not accept are both refused as kBuild, a kind
  // apart from a failure to connect.
  EXPECT_EQ(failure_of([&] { HttpClient().send(HttpRequest{.url = "not a url"}); }), TransportFailureKind::kBuild);
  EXPECT_EQ(failure_of([&] { HttpClient().send(HttpRequest{.url = "ftp://127.0.0.1/x"}); }),
            TransportFailureKind::kBuild);
  EXPECT_EQ(failure_of([&] { HttpClient().send(HttpRequest{.url = closed_port_url}); }),
            TransportFailureKind::kConnect);
  // The total time-out covers the body as well: the server sends "x" and then nothing, so 200 ms
  // run out while reading. Sending and reading both stand inside the action, so the failure is
  // caught wherever it occurs.
  EXPECT_EQ(failure_of([&] {
              HttpResponse response = HttpClient(HttpClientSettings{.total_timeout = 200ms})
                                          .send(HttpRequest{.url = server.base_url() + "/slow"});
              response.read_all();
            }),
            TransportFailureKind::kTimeout);
}

// Makes a new client for each call, so a connection reused between two calls must have been kept
// outside the client object. Reading the body to its end is what lets the connection be kept.
std::string fetch_body(const std::string& url) {
  return HttpClient(HttpClientSettings{.reuse_connections = true}).send(HttpRequest{.url = url}).read_all();
}

// A kept connection the server has closed meanwhile is not one to send on:
// the next exchange opens another and succeeds.
TEST(HttpClient, AnExchangeAfterTheServerClosedAKeptConnectionSucceeds) {
  FakeHttpServer server;
  FakeHttpStep closing = FakeHttpStep::json(200, "first");
  closing.close_after_answer = true;
  server.script("/a", {closing, FakeHttpStep::json(200, "second"), FakeHttpStep::json(200, "third")});
  EXPECT_EQ(fetch_body(server.base_url() + "/a"), "first");
  EXPECT_EQ(fetch_body(server.base_url() + "/a"), "second");
  EXPECT_EQ(fetch_body(server.base_url() + "/a"), "third");
  // The first connection carried "first" and was closed by the server; the second carried both
  // "second" and "third".
  EXPECT_EQ(server.connections_accepted(), 2u);
}

// Only an exchange read to its end leaves its connection to the next: a
// cancelled one still ends at once and closes it, and one dropped unread
// closes it too (what is left of its body would be read as the next answer).
TEST(HttpClient, ACancelledOrUnreadExchangeLeavesNoConnectionBehind) {
  FakeHttpServer server;
  server.script("/hang", {FakeHttpStep{.chunks = {{.bytes = "first"}}, .hang = true}});
  server.script("/unread", {FakeHttpStep{.chunks = {{.bytes = "part"}, {.bytes = "rest", .await_release = "rest"}}}});
  server.script("/a", {FakeHttpStep::json(200, "after cancel"), FakeHttpStep::json(200, "after unread")});
  const HttpClient client(HttpClientSettings{.reuse_connections = true});
  {
    core::CancelToken cancel;
    HttpResponse hanging = client.send(HttpRequest{.url = server.base_url() + "/hang"}, cancel);
    EXPECT_EQ(hanging.next_chunk(), "first");
    std::thread canceller([cancel] { cancel.cancel(); });
    EXPECT_EQ(failure_of([&] { hanging.next_chunk(); }), TransportFailureKind::kCancelled);
    canceller.join();
  }
  // Waits until the server itself has seen the cancelled connection close, which shows that it was
  // not put aside for reuse.
  EXPECT_TRUE(server.await_hangups(1, 20s));
  EXPECT_EQ(fetch_body(server.base_url() + "/a"), "after cancel");
  {
    // Goes out on the connection that "after cancel" left behind, which is why the total below is
    // three and not four. Leaving the block after one piece drops the response with "rest" still
    // to come.
    HttpResponse unread = client.send(HttpRequest{.url = server.base_url() + "/unread"});
    EXPECT_EQ(unread.next_chunk(), "part");
  }
  server.release("rest");
  EXPECT_EQ(fetch_body(server.base_url() + "/a"), "after unread");
  // The hanging one, the exchange after it, and the one after the unread.
  EXPECT_EQ(server.connections_accepted(), 3u);
}

// Threads sending to one host at once each take a kept connection of their
// own: no two exchanges ever share one at a time.
TEST(HttpClient, ThreadsSendingToOneHostAtOnceEachHaveAConnection) {
  constexpr int kThreads = 4;
  constexpr int kExchanges = 10;
  FakeHttpServer server;
  // Echoes the path as the body, so an answer that reached the wrong thread would show up as a
  // mismatch.
  server.set_handler([](const fakes::RecordedRequest& request) {
    return std::optional<FakeHttpStep>(FakeHttpStep::json(200, request.target));
  });
  std::vector<std::thread> threads;
  // One counter for each thread, so no two threads write to the same element.
  std::vector<int> wrong(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop goes on changing it, while the rest is shared by reference
    // until the joins.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kExchanges; ++i) {
        const std::string path = "/t" + std::to_string(t) + "/" + std::to_string(i);
        if (fetch_body(server.base_url() + path) != path) ++wrong[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
  // 40 exchanges over at most 4 connections. Fewer are possible, as a thread that starts late can
  // take a connection another has finished with.
  EXPECT_LE(server.connections_accepted(), static_cast<std::size_t>(kThreads));
  EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(kThreads * kExchanges));
}

TEST(IsPrivateChannelUrl, AllowsHttpsAndLoopbackHttpOnly) {
  for (const auto& [url, allowed] : std::initializer_list<std::pair<std::string_view, bool>>{
           {"https://api.example.com/api/v1", true},
           {"http://127.0.0.1:8080/x", true},
           {"http://127.5.6.7/x", true},
           {"http://localhost:1/", true},
           {"http://[::1]:99/", true},
           {"http://api.example.com/", false},
           {"http://127.0.0.1.evil.example/", false},
           {"http://10.0.0.1/", false},
           {"ftp://127.0.0.1/", false},
           {"", false},
           {"127.0.0.1/x", false},
       }) {
    EXPECT_EQ(is_private_channel_url(url), allowed) << url;
  }
}

}  // namespace
}  // namespace quorvel::net
