// Query runs on the real PostgreSQL and MariaDB test servers through the
// provider's in-session run (what `execute_query` calls), the result written
// as the JSON the front end receives: 10,000 rows of 7 columns, and a SELECT
// of a 1,000,000-row table stopped at the 10,000-row cap beside the same
// SELECT with LIMIT 10001. The tables are made by bench/network_query.sh,
// which also times psql --csv and mariadb --batch on the same queries.

#include <benchmark/benchmark.h>

#include <memory>

#include "core/json.hpp"
#include "core/runtime.hpp"
#include "db/provider/db_provider.hpp"
#include "db/provider/live_connection.hpp"
#include "support/db_servers.hpp"

namespace {

using namespace quorvel;

std::shared_ptr<db::LiveConnection> connect_to(const std::string& prefix, db::DbType type) {
  const auto server = quorvel::testing::test_db_server(prefix, type);
  if (!server) return nullptr;
  auto connection = std::make_shared<db::LiveConnection>();
  static core::Runtime runtime;
  connection->provider = db::engine_connect(server->record, server->password, runtime);
  return connection;
}

db::LiveConnection* postgres() {
  static const std::shared_ptr<db::LiveConnection> connection = connect_to("QUORVEL_TEST_PG", db::DbType::kPostgresql);
  return connection.get();
}

db::LiveConnection* mariadb() {
  static const std::shared_ptr<db::LiveConnection> connection = connect_to("QUORVEL_TEST_MY", db::DbType::kMariadb);
  return connection.get();
}

void run_query(benchmark::State& state, db::LiveConnection* connection, const char* sql, std::size_t rows) {
  if (connection == nullptr) {
    state.SkipWithError("no test server; run bench/network_query.sh");
    return;
  }
  for (auto _ : state) {
    const db::SessionRunResult run =
        db::execute_sql_in_session(*connection, sql, db::SessionRunRequest{.timeout_secs = 120});
    const std::string json = core::to_json_text(run.result);
    if (run.result.rows.size() != rows) state.SkipWithError("unexpected row count");
    benchmark::DoNotOptimize(json.data());
  }
}

constexpr const char* kTenThousand = "SELECT id, name, price, qty, created, flag, note FROM bench_rows";
constexpr const char* kCapped = "SELECT id, name, price, qty, created, flag, note FROM bench_big";
constexpr const char* kLimited = "SELECT id, name, price, qty, created, flag, note FROM bench_big LIMIT 10001";

void BM_Postgres10kRows7Columns(benchmark::State& state) { run_query(state, postgres(), kTenThousand, 10000); }
void BM_MariaDb10kRows7Columns(benchmark::State& state) { run_query(state, mariadb(), kTenThousand, 10000); }
void BM_PostgresCappedMillionRowTable(benchmark::State& state) { run_query(state, postgres(), kCapped, 10000); }
void BM_PostgresLimit10001(benchmark::State& state) { run_query(state, postgres(), kLimited, 10000); }
void BM_MariaDbCappedMillionRowTable(benchmark::State& state) { run_query(state, mariadb(), kCapped, 10000); }
void BM_MariaDbLimit10001(benchmark::State& state) { run_query(state, mariadb(), kLimited, 10000); }

BENCHMARK(BM_Postgres10kRows7Columns)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MariaDb10kRows7Columns)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PostgresCappedMillionRowTable)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PostgresLimit10001)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MariaDbCappedMillionRowTable)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MariaDbLimit10001)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
