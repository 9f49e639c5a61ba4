// A share listing and synchronisation runs through the binary on the fake
// cloud behind a relay that adds 50 ms of round trip (25 ms each way, and a
// round trip for each new connection's handshake), counting the TCP
// connections the binary opens. The first call of a process is reported on
// its own: it is the one that checks the session with the cloud. Run it
// against two binaries (QUORVEL_BINARY) to compare them.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "fakes/delaying_relay.hpp"
#include "fakes/fake_cloud.hpp"
#include "support/cloud_vault.hpp"
#include "support/quorvel_process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace quorvel;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kOneWay{25};
constexpr int kShares = 20;
constexpr int kCalls = 20;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::uint16_t port_of(const std::string& base_url) {
  return static_cast<std::uint16_t>(std::stoi(base_url.substr(base_url.rfind(':') + 1)));
}

// Calls `command` kCalls times on a fresh signed-in profile whose cloud is
// behind the relay; counters: the first call, the median of the others,
// and the connections each opened.
void calls_at_fifty_ms(benchmark::State& state, const char* command) {
  fakes::FakeCloud cloud;
  cloud.add_account("u1", "bench@example.test", "access-u1", "refresh-u1");
  cloud.with_state([](fakes::FakeCloudState& s) {
    for (int i = 0; i < kShares; ++i) {
      s.accounts.front().shares.push_back(core::Json{{"id", "share-" + std::to_string(i)},
                                                     {"kind", "query"},
                                                     {"title", "Orders " + std::to_string(i)},
                                                     {"slug", "s" + std::to_string(100000 + i)},
                                                     {"createdAt", "2026-12-01T10:00:00Z"},
                                                     {"expiresAt", nullptr}});
    }
  });
  const fakes::DelayingRelay relay(port_of(cloud.base_url()), kOneWay);
  testing::ScopedEnv address("QUORVEL_CLOUD_API_URL", relay.base_url().c_str());
  testing::TempDir home;
  testing::sign_in_binary_profile(home.path(), "u1", "access-u1", "refresh-u1");
  for (auto _ : state) {
    testing::QuorvelProcess app(home.path());
    app.ok("ping");
    std::vector<double> later;
    double first = 0;
    std::size_t first_connections = 0;
    std::size_t mark = relay.connections_accepted();
    std::size_t requests_mark = cloud.http().requests().size();
    double first_requests = 0;
    for (int call = 0; call < kCalls; ++call) {
      const Clock::time_point start = Clock::now();
      const testing::CallAnswer answer = app.answer(app.send_call(command), std::chrono::minutes(2));
      const double elapsed = ms_since(start);
      if (!answer.ok) {
        state.SkipWithError(("the call failed: " + answer.value.dump()).c_str());
        return;
      }
      if (call == 0) {
        first = elapsed;
        first_connections = relay.connections_accepted() - mark;
        first_requests = static_cast<double>(cloud.http().requests().size() - requests_mark);
        mark = relay.connections_accepted();
        requests_mark = cloud.http().requests().size();
      } else {
        later.push_back(elapsed);
      }
    }
    state.SetIterationTime(median(later) / 1000);
    state.counters["first_ms"] = first;
    state.counters["first_connections"] = static_cast<double>(first_connections);
    state.counters["first_requests"] = first_requests;
    state.counters["later_p50_ms"] = median(later);
    state.counters["later_connections_per_call"] =
        static_cast<double>(relay.connections_accepted() - mark) / static_cast<double>(later.size());
    state.counters["later_requests_per_call"] =
        static_cast<double>(cloud.http().requests().size() - requests_mark) / static_cast<double>(later.size());
  }
}

void BM_ShareListingAtFiftyMsRoundTrip(benchmark::State& state) { calls_at_fifty_ms(state, "cloud_list_shares"); }
BENCHMARK(BM_ShareListingAtFiftyMsRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SyncRunAtFiftyMsRoundTrip(benchmark::State& state) { calls_at_fifty_ms(state, "cloud_sync_now"); }
BENCHMARK(BM_SyncRunAtFiftyMsRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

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
