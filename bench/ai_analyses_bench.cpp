// The one-shot assistant analyses through the binary against the fake cloud
// on loopback, each beside `curl` posting the very body the binary sent to
// the same fake in the same run; and the turn-metrics log's sustained rate
// through the binary, 200 recordings in flight at a time.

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
#include "support/file_text.hpp"
#include "support/quorvel_process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

// Times each one-shot assistant command twice against a loopback fake: once as a call through the
// running binary, once as a curl process posting a captured copy of the body. `main` registers
// such a pair for each entry of `one_shot_cases`, and both benchmarks build on
// `BinaryAgainstFake`, which owns the fake, the signed-in profile and the process. The fake has to
// be scripted before each request, and that happens outside the timed span. A separate benchmark
// pushes turn-metrics records through a binary with no sign-in, in batches.
extern char** environ;

namespace {

using namespace quorvel;
using Clock = std::chrono::steady_clock;
using core::Json;

constexpr const char* kProxy = "/ai/proxy";
// The profile is signed in with this token and curl sends it too, so both requests carry the same
// credential.
constexpr const char* kAccessToken = "acc-1";

// `request` becomes the value under "request" in the call's arguments; `command` points at a
// string literal, so copies of a case stay valid.
struct OneShotCase {
  const char* command;
  Json request;
};

// A packet of the size the front end sends (a few KB of schema context).
std::string packet() {
  // The headings take 50 bytes; ten column lines of 52 bytes and fifty of 53 bring the packet to
  // 3,220 bytes.
  std::string text = "## Question\nSales by branch this month\n\n## Schema\n";
  for (int i = 0; i < 60; ++i) text += "- sales.invoices.column_" + std::to_string(i) + " numeric: amount of a line\n";
  return text;
}

std::vector<OneShotCase> one_shot_cases() {
  const Json base = {{"provider", "gemini"}, {"model", "gemini-3-flash-preview"}, {"language", "en"}};
  // Works on a copy of `base`, so the fields of one case never reach the next; `update` would
  // overwrite a key that is already there.
  const auto with = [&](const Json& fields) {
    Json request = base;
    request.update(fields);
    return request;
  };
  return {{"ai_plan_goal", with({{"text", "How do we grow sales?"}, {"supportMode", "strategy"}})},
          {"ai_plan_skills", with({{"text", "Why did the margin drop?"}})},
          {"ai_review_answer", with({{"packet", packet()}})},
          {"ai_propose_definitions", with({{"packet", packet()}, {"dialect", "PostgreSQL"}})},
          {"ai_scout_spec", with({{"packet", packet()}})},
          {"ai_read_codes", with({{"packet", packet()}})},
          {"ai_expand_question", with({{"packet", packet()}})}};
}

// The answer text is itself JSON: once the outer document is parsed, `text` holds {"ok":true},
// which is why its quotes are escaped inside the raw string.
fakes::FakeHttpStep model_answer() {
  return fakes::FakeHttpStep::json(
      200, R"({"body":{"candidates":[{"content":{"role":"model","parts":[{"text":"{\"ok\":true}"}]},)"
           R"("finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":900,"candidatesTokenCount":12}}})");
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Returns true only so that the call can be a member initialiser and take its place in the
// construction order.
bool sign_in_before_start(const testing::TempDir& home) {
  testing::sign_in_binary_profile(home.path(), "u-1", kAccessToken, "ref-1");
  return true;
}

// A signed-in binary against its own fake cloud; the members are made in
// order, so the profile is signed in before the binary starts.
struct BinaryAgainstFake {
  // Comes first because `cloud_url` reads its address; members are destroyed in reverse, so the
  // fake outlives the process that talks to it.
  fakes::FakeHttpServer fake;
  testing::ScopedEnv cloud_url{"QUORVEL_CLOUD_API_URL", fake.base_url().c_str()};
  testing::TempDir home;
  bool signed_in = sign_in_before_start(home);
  // The variable and the profile have to be in place by now, since the process is started with
  // this home.
  testing::QuorvelProcess app{home.path()};
};

void BM_OneShotThroughTheBinary(benchmark::State& state, const OneShotCase& c) {
  BinaryAgainstFake setup;
  // Built once outside the loop, so serialising the request is not part of the measured time.
  const std::string args = Json{{"request", c.request}}.dump();
  for (auto _ : state) {
    // Queued before the clock starts; the timed span covers sending the call, the binary's work
    // and reading its answer.
    setup.fake.script(kProxy, {model_answer()});
    const Clock::time_point start = Clock::now();
    const testing::CallAnswer answer = setup.app.answer(setup.app.send_call(c.command, args));
    state.SetIterationTime(seconds_since(start));
    // A failed call ends the benchmark with the binary's own error as the message, so it is not
    // reported as a fast run.
    if (!answer.ok) {
      state.SkipWithError(answer.value.dump().c_str());
      return;
    }
  }
  // `at(0)` takes the first recorded request and throws if the fake saw none on this path.
  state.counters["body_bytes"] = static_cast<double>(setup.fake.requests_to(kProxy).at(0).body.size());
}

// The body the binary sent for `c`, posted by curl (process start included).
void BM_CurlPostsTheSameBody(benchmark::State& state, const OneShotCase& c) {
  BinaryAgainstFake setup;
  // One untimed call through the binary, made only so that the fake records the body curl will
  // post.
  setup.fake.script(kProxy, {model_answer()});
  if (!setup.app.call(c.command, Json{{"request", c.request}}.dump()).ok) {
    state.SkipWithError("the binary's call failed");
    return;
  }
  const std::string body_file = (setup.home.path() / "body.json").string();
  testing::write_file_text(body_file, setup.fake.requests_to(kProxy).at(0).body);
  // `--data-binary` posts the file's bytes unchanged, where plain `--data` would strip line breaks
  // from a file.
  std::vector<std::string> args{"curl",
                                "-s",
                                "-o",
                                "/dev/null",
                                "-X",
                                "POST",
                                "-H",
                                "Content-Type: application/json",
                                "-H",
                                std::string("Authorization: Bearer ") + kAccessToken,
                                "--data-binary",
                                "@" + body_file,
                                setup.fake.base_url() + kProxy};
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, so that vector must stay alive and unchanged
  // while `argv` is used; the null entry marks the end for `posix_spawnp`.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    setup.fake.script(kProxy, {model_answer()});
    const Clock::time_point start = Clock::now();
    pid_t pid = -1;
    // `posix_spawnp` returns an error number instead of setting `errno`, so any value but zero
    // means no process was started.
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("curl cannot start");
      return;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Taken after `waitpid`, so curl's start, transfer and exit are all inside the time.
    state.SetIterationTime(seconds_since(start));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("curl failed");
      return;
    }
  }
}

// 5,000 turn records per iteration, 200 in flight at a time.
void BM_TurnMetricsThroughTheBinary(benchmark::State& state) {
  constexpr int kRecords = 5000;
  // Must divide `kRecords` evenly: 5,000 / 200 gives 25 full batches, while an uneven size would
  // send more records than are counted.
  constexpr int kInFlight = 200;
  testing::TempDir home;
  testing::QuorvelProcess app(home.path());
  const std::string args =
      R"({"record":{"at":1767225600000,"path":"agent","db_type":"postgresql","total_ms":5321,"llm_calls":4,)"
      R"("input_tokens":18000,"output_tokens":900,"tool_calls":{"run_sql":3},"shadow":{"phase":"answer",)"
      R"("done":true},"calls":[{"phase":"plan","elapsed_ms":800,"input_tokens":4000},)"
      R"({"phase":"answer","elapsed_ms":2100,"input_tokens":9000}]}})";
  double recorded = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    for (int sent = 0; sent < kRecords; sent += kInFlight) {
      std::vector<int> ids;
      for (int i = 0; i < kInFlight; ++i) ids.push_back(app.send_call("ai_record_turn_metrics", args));
      // Each batch is fully answered before the next is sent, so 200 is the ceiling and the number
      // in flight falls to zero between batches.
      for (const int id : ids) {
        if (!app.answer(id).ok) {
          state.SkipWithError("a recording failed");
          return;
        }
      }
    }
    state.SetIterationTime(seconds_since(start));
    recorded += kRecords;
  }
  // The rate divides by the manually set time: five iterations record 25,000, which over 5 timed
  // seconds would read 5,000 per second.
  state.counters["records_per_second"] = benchmark::Counter(recorded, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TurnMetricsThroughTheBinary)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  // A path already in the environment wins, so another binary can be measured without rebuilding.
  if (std::getenv("QUORVEL_BINARY") == nullptr) {
    ::setenv("QUORVEL_BINARY", QUORVEL_BINARY_PATH, 1);
  }
  for (const OneShotCase& c : one_shot_cases()) {
    // The library keeps its own copy of `c`, so the case outlives this loop's temporary vector
    // until the benchmarks run.
    benchmark::RegisterBenchmark((std::string("BM_OneShotThroughTheBinary/") + c.command).c_str(),
                                 BM_OneShotThroughTheBinary, c)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(50);
    benchmark::RegisterBenchmark((std::string("BM_CurlPostsTheSameBody/") + c.command).c_str(),
                                 BM_CurlPostsTheSameBody, c)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(50);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
