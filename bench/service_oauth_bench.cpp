// The outside-service commands against loopback fakes, each beside one curl
// run making the same requests to the same fake in the same run:
// - a Neon `service_resolve_connection` in process (branches, databases,
//   connection string: three requests, each on a new client) beside
//   `curl` fetching the three addresses;
// - `service_oauth_start` through the binary's stdio (configuration request,
//   pending sign-in, authorize address) beside `curl` fetching the
//   configuration.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "fakes/fake_http_server.hpp"
#include "platform/credential_store.hpp"
#include "support/command_harness.hpp"
#include "support/quorvel_process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace {

using namespace quorvel;
using Clock = std::chrono::steady_clock;

constexpr const char* kProject = "/api/v2/projects/bench-1";
constexpr const char* kConfig = "/oauth/neon/config";

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void script_neon_project(fakes::FakeHttpServer& api) {
  const std::string project = kProject;
  api.script(project + "/branches", {fakes::FakeHttpStep::json(200, R"({"branches":[{"id":"br-1","default":true}]})")});
  api.script(project + "/branches/br-1/databases",
             {fakes::FakeHttpStep::json(200, R"({"databases":[{"name":"neondb","owner_name":"alex"}]})")});
  api.script(project + "/connection_uri",
             {fakes::FakeHttpStep::json(200, R"({"uri":"postgresql://alex:secret@ep-1.neon.test/neondb?sslmode=require"})")});
}

void script_config(fakes::FakeHttpServer& cloud) {
  cloud.script(kConfig, {fakes::FakeHttpStep::json(200, R"({"enabled":true,"clientId":"c1","redirectUri":")" +
                                                           cloud.base_url() + R"(/oauth/return"})")});
}

// Runs curl on `urls` (one process, each answer to /dev/null) and returns
// its wall time, or a negative time when it failed.
double curl_seconds(const std::vector<std::string>& urls) {
  std::vector<std::string> args{"curl", "-s", "-f", "-H", "Authorization: Bearer a1", "-H", "Accept: application/json"};
  for (const std::string& url : urls) {
    args.insert(args.end(), {"-o", "/dev/null", url});
  }
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const Clock::time_point start = Clock::now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double elapsed = seconds_since(start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1;
}

void BM_CurlFetchesTheThreeNeonAddresses(benchmark::State& state) {
  fakes::FakeHttpServer api;
  const std::string project = api.base_url() + kProject;
  const std::vector<std::string> urls = {
      project + "/branches", project + "/branches/br-1/databases",
      project + "/connection_uri?branch_id=br-1&database_name=neondb&role_name=alex"};
  for (auto _ : state) {
    script_neon_project(api);
    const double elapsed = curl_seconds(urls);
    if (elapsed < 0) {
      state.SkipWithError("curl failed");
      return;
    }
    state.SetIterationTime(elapsed);
  }
}
BENCHMARK(BM_CurlFetchesTheThreeNeonAddresses)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_NeonResolutionInProcess(benchmark::State& state) {
  fakes::FakeHttpServer cloud;
  fakes::FakeHttpServer api;
  testing::ScopedEnv cloud_url("QUORVEL_CLOUD_API_URL", cloud.base_url().c_str());
  testing::TempDir keys;
  platform::FileCredentialStore credentials(keys.path());
  testing::CommandHarness harness;
  app::AppState& app_state = harness.state();
  app_state.vault = std::make_shared<vault::Vault>(credentials);
  app_state.vault->set_location(harness.folder() / "guest");
  app_state.vault->set("oauth-neon", R"({"access_token":"a1","refresh_token":"r1","expires_at":9000000000})");
  app_state.service_oauth->endpoints.neon_api_origin = api.base_url();
  for (auto _ : state) {
    script_neon_project(api);
    const Clock::time_point start = Clock::now();
    const testing::CommandAnswer answer =
        harness.call("service_resolve_connection", R"({"service":"neon","projectId":"bench-1"})");
    state.SetIterationTime(seconds_since(start));
    if (!answer.ok) {
      state.SkipWithError("the resolution failed");
      return;
    }
  }
}
BENCHMARK(BM_NeonResolutionInProcess)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_CurlFetchesTheSignInSettings(benchmark::State& state) {
  fakes::FakeHttpServer cloud;
  for (auto _ : state) {
    script_config(cloud);
    const double elapsed = curl_seconds({cloud.base_url() + kConfig});
    if (elapsed < 0) {
      state.SkipWithError("curl failed");
      return;
    }
    state.SetIterationTime(elapsed);
  }
}
BENCHMARK(BM_CurlFetchesTheSignInSettings)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_SignInStartThroughTheBinary(benchmark::State& state) {
  fakes::FakeHttpServer cloud;
  testing::ScopedEnv cloud_url("QUORVEL_CLOUD_API_URL", cloud.base_url().c_str());
  testing::TempDir home;
  testing::QuorvelProcess app(home.path());
  for (auto _ : state) {
    script_config(cloud);
    const Clock::time_point start = Clock::now();
    const testing::CallAnswer answer = app.call("service_oauth_start", R"({"service":"neon"})");
    state.SetIterationTime(seconds_since(start));
    if (!answer.ok) {
      state.SkipWithError("the start failed");
      return;
    }
  }
}
BENCHMARK(BM_SignInStartThroughTheBinary)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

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
