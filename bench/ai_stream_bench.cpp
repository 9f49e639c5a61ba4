// One streamed assistant round of 64 KB in 2,000 deltas, served by the fake
// cloud on loopback: through the binary's `ai_chat_stream` (request line in,
// reply and every channel message read back) beside `curl -N` reading the
// same stream in the same run. Counters: the channel messages of the round,
// the coalescer's bound for them (one per 48 bytes plus one per 80 ms), and
// the share of the answer the messages showed (the bounded queue drops live
// text that arrives faster than it drains).

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "fakes/fake_http_server.hpp"
#include "support/cloud_vault.hpp"
#include "support/quorvel_process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace {

using namespace quorvel;
using Clock = std::chrono::steady_clock;

constexpr int kDeltas = 2000;
constexpr std::size_t kStreamBytes = 64 * 1024;
constexpr const char* kPath = "/ai/proxy/stream";
constexpr int kChannel = 3;

// 2,000 answer deltas of 32 or 33 bytes, 64 KB in all, then the end.
fakes::FakeHttpStep stream_step() {
  std::vector<std::string> events;
  std::size_t written = 0;
  for (int i = 0; i < kDeltas; ++i) {
    const std::size_t size = (kStreamBytes - written) / (kDeltas - i);
    const std::string text(size, static_cast<char>('a' + i % 26));
    written += size;
    events.push_back("data: {\"choices\":[{\"delta\":{\"content\":\"" + text + "\"}}]}\n\n");
  }
  events.push_back("data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n");
  return fakes::FakeHttpStep::event_stream(std::move(events));
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_CurlReadsTheStream(benchmark::State& state) {
  fakes::FakeHttpServer fake;
  const std::string url = fake.base_url() + kPath;
  for (auto _ : state) {
    fake.script(kPath, {stream_step()});
    std::vector<std::string> args{"curl", "-N", "-s", "-o", "/dev/null", "-X", "POST", "-H",
                                  "Content-Type: application/json", "--data", "{}", url};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const Clock::time_point start = Clock::now();
    pid_t pid = -1;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("curl cannot start");
      return;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    state.SetIterationTime(seconds_since(start));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("curl failed");
  }
  state.counters["bytes"] = static_cast<double>(kStreamBytes);
}
BENCHMARK(BM_CurlReadsTheStream)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_StreamedTurnThroughTheBinary(benchmark::State& state) {
  fakes::FakeHttpServer fake;
  testing::ScopedEnv cloud_url("QUORVEL_CLOUD_API_URL", fake.base_url().c_str());
  testing::TempDir home;
  testing::sign_in_binary_profile(home.path(), "u-1", "token-a", "token-r");
  testing::QuorvelProcess app(home.path());
  const core::Json request = {{"provider", "openai"},
                              {"model", "gpt-4.1-mini"},
                              {"action", "freeform"},
                              {"messages", core::Json::array({core::Json{{"role", "user"}, {"content", "Stream"}}})},
                              {"schemaContext", ""},
                              {"dbType", "sqlite"},
                              {"language", "en"}};
  double messages = 0;
  double bound = 0;
  std::size_t shown = 0;
  int round = 0;
  for (auto _ : state) {
    fake.script(kPath, {stream_step()});
    const std::string args = core::Json{{"request", request},
                                        {"onEvent", "__CHANNEL__:" + std::to_string(kChannel)},
                                        {"requestId", "bench-" + std::to_string(++round)}}
                                 .dump();
    const Clock::time_point start = Clock::now();
    const int id = app.send_call("ai_chat_stream", args);
    const testing::CallAnswer answer = app.answer(id);
    const double elapsed = seconds_since(start);
    state.SetIterationTime(elapsed);
    if (!answer.ok || answer.value.at("content").get<std::string>().size() != kStreamBytes) {
      state.SkipWithError("the round did not return the whole answer");
      return;
    }
    // The command answers after its coalescer has sent what it holds, so
    // every message of the round is in. The loopback fake offers deltas far
    // faster than any model, so the bounded queue may drop some of the live
    // text (never the reply's); the share shown is counted.
    const std::vector<core::Json> received = app.channel_messages(kChannel);
    for (const core::Json& message : received) shown += message.at("text").get<std::string>().size();
    messages += static_cast<double>(received.size());
    bound += static_cast<double>(kStreamBytes) / 48.0 + elapsed / 0.080 + 1.0;
  }
  state.counters["messages"] = benchmark::Counter(messages, benchmark::Counter::kAvgIterations);
  state.counters["shown_share"] =
      benchmark::Counter(static_cast<double>(shown) / (static_cast<double>(kStreamBytes) * state.iterations()));
  state.counters["bound"] = benchmark::Counter(bound, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StreamedTurnThroughTheBinary)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QUORVEL_BINARY") == nullptr) {
    ::setenv("QUORVEL_BINARY", QUORVEL_BINARY_PATH, 1);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
