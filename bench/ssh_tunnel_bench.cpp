// Throughput of a large PostgreSQL result through an SSH tunnel beside the
// same query on a direct connection: 10,000 rows of about 530 bytes each
// (5 MB on the wire) read through the provider's in-session run and written
// as the JSON the front end receives. Uses the test servers of
// scripts/servers/ (bench/ssh_tunnel.sh starts them and times psql through
// an OpenSSH `-L` forward on the same query).

#include <benchmark/benchmark.h>

#include <memory>

#include "core/json.hpp"
#include "core/runtime.hpp"
#include "db/provider/db_provider.hpp"
#include "db/provider/live_connection.hpp"
#include "db/provider/open_connection.hpp"
#include "support/ssh_test_support.hpp"
#include "support/db_servers.hpp"

namespace {

using namespace quorvel;

core::Runtime& runtime() {
  static core::Runtime instance;
  return instance;
}

std::optional<std::string> env(const char* name) { return quorvel::testing::env_text(name); }

std::shared_ptr<db::LiveConnection> connect(bool through_ssh) {
  const auto server = quorvel::testing::test_db_server("QUORVEL_TEST_PG", db::DbType::kPostgresql);
  if (!server) return nullptr;
  db::ConnectionTarget record = server->record;
  record.timeout_secs = 30;
  std::optional<db::ResolvedSecrets> secrets;
  if (through_ssh) {
    const auto host = env("QUORVEL_TEST_SSH_HOST");
    const auto port = env("QUORVEL_TEST_SSH_PORT");
    const auto user = env("QUORVEL_TEST_SSH_USER");
    const auto password = env("QUORVEL_TEST_SSH_PASSWORD");
    const auto host_key = env("QUORVEL_TEST_SSH_HOST_KEY");
    if (!host || !port || !user || !password || !host_key) return nullptr;
    record.ssh = db::SshConfig{.host = *host,
                                .port = static_cast<std::uint16_t>(std::stoul(*port)),
                                .username = *user,
                                .auth = db::SshAuth::kPassword};
    secrets = db::ResolvedSecrets{.ssh_password = *password, .pinned_fingerprint = quorvel::testing::ssh_keygen_fingerprint(*host_key)};
  }
  db::OpenedConnection opened = db::open_connection(record, server->password, secrets, runtime());
  return std::make_shared<db::LiveConnection>(
      db::LiveConnection{.tunnel = std::move(opened.tunnel), .provider = std::move(opened.provider)});
}

db::LiveConnection* direct() {
  static const std::shared_ptr<db::LiveConnection> connection = connect(false);
  return connection.get();
}

db::LiveConnection* tunneled() {
  static const std::shared_ptr<db::LiveConnection> connection = connect(true);
  return connection.get();
}

constexpr const char* kLargeResult =
    "SELECT g AS id, repeat(md5(g::text), 16) AS payload FROM generate_series(1, 10000) AS g";
constexpr std::int64_t kRows = 10000;
// The payload column alone: 512 bytes per row.
constexpr std::int64_t kPayloadBytes = kRows * 512;

void run_large_result(benchmark::State& state, db::LiveConnection* connection) {
  if (connection == nullptr) {
    state.SkipWithError("no test servers; run bench/ssh_tunnel.sh");
    return;
  }
  for (auto _ : state) {
    const db::SessionRunResult run =
        db::execute_sql_in_session(*connection, kLargeResult, db::SessionRunRequest{.timeout_secs = 120});
    const std::string json = core::to_json_text(run.result);
    if (static_cast<std::int64_t>(run.result.rows.size()) != kRows) state.SkipWithError("unexpected row count");
    benchmark::DoNotOptimize(json.data());
  }
  state.SetBytesProcessed(state.iterations() * kPayloadBytes);
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_PostgresLargeResultDirect(benchmark::State& state) { run_large_result(state, direct()); }
void BM_PostgresLargeResultThroughSshTunnel(benchmark::State& state) { run_large_result(state, tunneled()); }

BENCHMARK(BM_PostgresLargeResultDirect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PostgresLargeResultThroughSshTunnel)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
