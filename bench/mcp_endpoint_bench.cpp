// The MCP endpoint of the real binary against the PostgreSQL test server:
// run_query of 200 rows through the loopback endpoint beside the same
// SELECT through execute_query on the binary's stdio transport (the goal:
// at most 2 ms more at the median), 32 clients sending list_tables calls at
// once (every call answered, the median and 95th percentile of one call,
// and the process's resident memory before, after and at its peak reported
// as counters), and last 8 clients each posting a batch of 10,000
// tools/list messages (about 1 MB) at once (the status, the bytes answered
// and the memory again).
// QUORVEL_BENCH_MCP_CALLS sets the calls per client (500 when unset), so
// that one run fits the time a slow machine gives it. QUORVEL_BINARY names
// the binary, so that one program measures two builds. The table is made
// here.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "mcp/mcp_files.hpp"
#include "support/db_servers.hpp"
#include "support/mcp_test_server.hpp"
#include "support/quorvel_process.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace quorvel;
using core::Json;

constexpr const char* kTwoHundredRows = "SELECT id, name, price FROM mcp_bench_rows ORDER BY id";

struct Session {
  quorvel::testing::TempDir dir{};
  std::unique_ptr<quorvel::testing::QuorvelProcess> process{};
  std::string id{};
  mcp::Endpoint endpoint{};
};

std::unique_ptr<Session> start_session() {
  const auto server = quorvel::testing::test_db_server("QUORVEL_TEST_PG", db::DbType::kPostgresql);
  if (!server) return nullptr;
  auto session = std::make_unique<Session>();
  session->process = std::make_unique<quorvel::testing::QuorvelProcess>(session->dir.path());
  const db::ConnectionTarget& record = server->record;
  Json input = {{"projectId", "p"},       {"name", "bench"},         {"dbType", "postgresql"},
                {"host", record.host},    {"port", record.port},     {"username", record.username},
                {"database", record.database}, {"sslMode", "disable"}, {"pinned", false},
                {"timeoutSecs", 120},     {"password", server->password}};
  const quorvel::testing::CallAnswer saved = session->process->call("save_connection", Json{{"input", input}}.dump());
  if (!saved.ok) return nullptr;
  session->id = saved.value.at("id").get<std::string>();
  if (!session->process->call("connect", Json{{"id", session->id}}.dump()).ok) return nullptr;
  const auto run = [&](const std::string& sql) {
    return session->process->call("execute_query", Json{{"connectionId", session->id}, {"sql", sql}, {"skipHistory", true},
                                                        {"onEvent", "__CHANNEL__:1"}}.dump());
  };
  run("DROP TABLE IF EXISTS mcp_bench_rows");
  run("CREATE TABLE mcp_bench_rows AS SELECT g AS id, 'name ' || g AS name, g * 1.5 AS price FROM generate_series(1, 200) g");
  session->process->call("mcp_set_connections", Json{{"connectionIds", Json::array({session->id})}}.dump());
  if (!session->process->call("mcp_set_enabled", R"({"enabled":true})").ok) return nullptr;
  const auto endpoint = mcp::read_mcp_endpoint_file(session->process->data_dir());
  if (!endpoint) return nullptr;
  session->endpoint = *endpoint;
  return session;
}

Session* session() {
  static const std::unique_ptr<Session> shared = start_session();
  return shared.get();
}

std::string tool_request(const Session& s, std::string_view name, const Json& arguments) {
  const Json message = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                        {"params", {{"name", name}, {"arguments", arguments}}}};
  return quorvel::testing::mcp_post_request(s.endpoint.port, s.endpoint.token, message.dump());
}

// `field` ("VmRSS:", "VmHWM:") of the process's status, in KiB.
long status_kib(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::stol(line.substr(field.size()));
  }
  return -1;
}

int calls_per_client() {
  const char* given = std::getenv("QUORVEL_BENCH_MCP_CALLS");
  return given != nullptr && std::atoi(given) > 0 ? std::atoi(given) : 500;
}

double percentile_ms(std::vector<double>& sorted_ms, double fraction) {
  if (sorted_ms.empty()) return 0;
  return sorted_ms[std::min(sorted_ms.size() - 1, static_cast<std::size_t>(fraction * sorted_ms.size()))];
}

void BM_ExecuteQueryStdio200Rows(benchmark::State& state) {
  Session* s = session();
  if (s == nullptr) return state.SkipWithError("no PostgreSQL test server");
  const std::string args = Json{{"connectionId", s->id}, {"sql", kTwoHundredRows}, {"skipHistory", true},
                                {"onEvent", "__CHANNEL__:1"}}.dump();
  for (auto _ : state) {
    const std::string answer = s->process->call_line("execute_query", args);
    if (answer.find(R"("isSelect":true)") == std::string::npos) state.SkipWithError("unexpected answer");
    s->process->take_other_lines();
  }
}

void BM_McpRunQuery200Rows(benchmark::State& state) {
  Session* s = session();
  if (s == nullptr) return state.SkipWithError("no PostgreSQL test server");
  const std::string request = tool_request(*s, "run_query", {{"connection", "bench"}, {"sql", kTwoHundredRows}});
  for (auto _ : state) {
    const quorvel::testing::HttpExchange answer = quorvel::testing::raw_http_exchange(s->endpoint.port, request);
    if (answer.status != 200 || answer.body.find(R"(\"rowCount\":200)") == std::string::npos) {
      state.SkipWithError("unexpected answer");
    }
  }
}

// 32 clients at once, each sending its calls one after the other.
void BM_McpListTables32Clients(benchmark::State& state) {
  constexpr int kClients = 32;
  Session* s = session();
  if (s == nullptr) return state.SkipWithError("no PostgreSQL test server");
  const std::string request = tool_request(*s, "list_tables", {{"connection", "bench"}});
  const int calls = calls_per_client();
  const long before = status_kib(s->process->pid(), "VmRSS:");
  std::atomic<long> answered = 0;
  std::vector<std::vector<double>> call_ms(kClients);
  for (auto _ : state) {
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        for (int i = 0; i < calls; ++i) {
          const auto start = std::chrono::steady_clock::now();
          const int status = quorvel::testing::raw_http_exchange(s->endpoint.port, request).status;
          call_ms[c].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
          if (status == 200) ++answered;
        }
      });
    }
    for (auto& client : clients) client.join();
  }
  std::vector<double> all_ms;
  for (const auto& one : call_ms) all_ms.insert(all_ms.end(), one.begin(), one.end());
  std::sort(all_ms.begin(), all_ms.end());
  state.counters["calls"] = static_cast<double>(all_ms.size());
  state.counters["answered"] = static_cast<double>(answered.load());
  state.counters["p50_ms"] = percentile_ms(all_ms, 0.50);
  state.counters["p95_ms"] = percentile_ms(all_ms, 0.95);
  state.counters["rss_before_kib"] = static_cast<double>(before);
  state.counters["rss_after_kib"] = static_cast<double>(status_kib(s->process->pid(), "VmRSS:"));
  state.counters["rss_peak_kib"] = static_cast<double>(status_kib(s->process->pid(), "VmHWM:"));
}

// 8 clients at once, each posting one body of about 1 MB: a batch of
// 10,000 tools/list messages, each id padded to 48 digits.
void BM_McpLargeBatches8Clients(benchmark::State& state) {
  constexpr int kClients = 8;
  constexpr int kMessages = 10'000;
  Session* s = session();
  if (s == nullptr) return state.SkipWithError("no PostgreSQL test server");
  std::string batch = "[";
  for (int id = 1; id <= kMessages; ++id) {
    const std::string digits = std::to_string(id);
    const std::string padded = std::string(48 - digits.size(), '0') + digits;
    batch += (id > 1 ? "," : "") + Json{{"jsonrpc", "2.0"}, {"id", padded}, {"method", "tools/list"}}.dump();
  }
  batch += "]";
  state.counters["body_mb"] = static_cast<double>(batch.size()) / 1e6;
  const std::string request = quorvel::testing::mcp_post_request(s->endpoint.port, s->endpoint.token, batch);
  const long before = status_kib(s->process->pid(), "VmRSS:");
  std::vector<int> statuses(kClients);
  std::vector<std::size_t> answered_bytes(kClients);
  for (auto _ : state) {
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        const quorvel::testing::HttpExchange answer =
            quorvel::testing::raw_http_exchange(s->endpoint.port, request, std::chrono::seconds(120));
        statuses[static_cast<std::size_t>(c)] = answer.status;
        answered_bytes[static_cast<std::size_t>(c)] = answer.body.size();
      });
    }
    for (auto& client : clients) client.join();
  }
  state.counters["status_first"] = statuses.front();
  state.counters["answered_mb_each"] = static_cast<double>(answered_bytes.front()) / 1e6;
  state.counters["rss_before_kib"] = static_cast<double>(before);
  state.counters["rss_after_kib"] = static_cast<double>(status_kib(s->process->pid(), "VmRSS:"));
  state.counters["rss_peak_kib"] = static_cast<double>(status_kib(s->process->pid(), "VmHWM:"));
}

BENCHMARK(BM_ExecuteQueryStdio200Rows)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_McpRunQuery200Rows)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_McpListTables32Clients)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
// Last: the peak it reports is the process's since it started.
BENCHMARK(BM_McpLargeBatches8Clients)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
