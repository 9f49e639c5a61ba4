// Listing 1,000 shared links and a team of 200 members through the binary
// on the fake cloud, each beside one curl process making the same exchanges
// to the same fake in the same run (the token check included; for the
// shares, jq adds the link addresses as the binary does). Rounds alternate
// binary and curl; counters give the medians and the binary's time over
// curl's.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "fakes/fake_cloud.hpp"
#include "support/cloud_vault.hpp"
#include "support/quorvel_process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace {

using namespace quorvel;
using Clock = std::chrono::steady_clock;

constexpr int kShares = 1000;
constexpr int kMembers = 200;
constexpr int kRounds = 40;
constexpr const char* kToken = "access-u1";
constexpr const char* kAddLinks =
    R"(map(if type == "object" and (.slug | type) == "string" then .url = "https://quorvel.app/s/" + .slug else . end))";

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Runs `sh -c script` to its end; its wall time, negative when it failed.
double shell_seconds(const std::string& script) {
  std::string shell = "sh";
  std::string dash_c = "-c";
  std::string text = "set -e; " + script;
  char* argv[] = {shell.data(), dash_c.data(), text.data(), nullptr};
  const Clock::time_point start = Clock::now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, "sh", nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double elapsed = seconds_since(start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1;
}

// One curl process fetching `paths` one after another, the last answer on
// its standard output and the others to /dev/null.
std::string curl_fetching(const std::string& base, const std::vector<std::string>& paths) {
  std::string command = "curl -s -f";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) command += " --next -s -f";
    command += std::string(" -H 'Authorization: Bearer ") + kToken + "'";
    if (i + 1 < paths.size()) command += " -o /dev/null";
    command += " '" + base + paths[i] + "'";
  }
  return command;
}

void fill_cloud(fakes::FakeCloud& cloud) {
  cloud.add_account("u1", "bench@example.test", kToken, "refresh-u1");
  cloud.with_state([](fakes::FakeCloudState& state) {
    core::Json& shares = state.accounts.front().shares;
    for (int i = 0; i < kShares; ++i) {
      shares.push_back(core::Json{{"id", "share-" + std::to_string(i)},
                                  {"kind", "query"},
                                  {"title", "Orders by region " + std::to_string(i)},
                                  {"slug", "s" + std::to_string(100000 + i)},
                                  {"createdAt", "2026-12-01T10:00:00Z"},
                                  {"expiresAt", nullptr}});
    }
    fakes::FakeCloudTeam& team = state.teams["w-bench"];
    team.workspace = core::Json{{"id", "w-bench"}, {"accountId", "acct-1"}, {"name", "Bench"}, {"role", "owner"},
                                {"pinned", false}};
    for (int i = 0; i < kMembers; ++i) {
      team.members.push_back(core::Json{{"userId", "u-" + std::to_string(i)},
                                        {"email", "member" + std::to_string(i) + "@example.test"},
                                        {"displayName", "Member " + std::to_string(i)},
                                        {"role", i == 0 ? "owner" : "editor"},
                                        {"joinedAt", "2026-11-01T09:00:00Z"}});
    }
  });
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Alternates the binary's call and curl's exchanges (`paths`, then `tail`)
// for kRounds rounds; the first round also checks that the binary made
// exactly the exchanges curl makes.
void compare(benchmark::State& state, const char* command, const char* args, const std::vector<std::string>& paths,
             const std::string& tail) {
  fakes::FakeCloud cloud;
  fill_cloud(cloud);
  testing::ScopedEnv address("QUORVEL_CLOUD_API_URL", cloud.base_url().c_str());
  testing::TempDir home;
  testing::sign_in_binary_profile(home.path(), "u1", kToken, "refresh-u1");
  testing::QuorvelProcess app(home.path());
  app.ok("ping");
  const std::string script = curl_fetching(cloud.base_url(), paths) + tail;
  for (auto _ : state) {
    std::vector<double> binary;
    std::vector<double> curl;
    for (int round = 0; round < kRounds; ++round) {
      const std::size_t sent_before = cloud.http().requests().size();
      const Clock::time_point start = Clock::now();
      const testing::CallAnswer answer = app.call(command, args);
      binary.push_back(seconds_since(start));
      if (round == 0) {
        std::vector<std::string> sent;
        const std::vector<fakes::RecordedRequest> requests = cloud.http().requests();
        for (std::size_t i = sent_before; i < requests.size(); ++i) sent.push_back(requests[i].target);
        if (sent != paths) {
          state.SkipWithError("the binary's exchanges differ from curl's");
          return;
        }
      }
      curl.push_back(shell_seconds(script));
      if (!answer.ok || curl.back() < 0) {
        state.SkipWithError("the binary or curl failed");
        return;
      }
    }
    state.SetIterationTime(median(binary));
    state.counters["binary_p50_ms"] = median(binary) * 1000;
    state.counters["curl_p50_ms"] = median(curl) * 1000;
    state.counters["over_curl_ms"] = (median(binary) - median(curl)) * 1000;
  }
}

void BM_ListThousandSharesBesideCurlAndJq(benchmark::State& state) {
  compare(state, "cloud_list_shares", "{}", {"/me", "/me/shares"},
          std::string(" | jq -c '") + kAddLinks + "' > /dev/null");
}
BENCHMARK(BM_ListThousandSharesBesideCurlAndJq)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_TeamOfTwoHundredMembersBesideCurl(benchmark::State& state) {
  compare(state, "cloud_get_workspace_team", R"({"input":{"workspaceId":"w-bench"}})",
          {"/me", "/workspaces/w-bench", "/workspaces/w-bench/members", "/workspaces/w-bench/invites"}, " > /dev/null");
}
BENCHMARK(BM_TeamOfTwoHundredMembersBesideCurl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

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
