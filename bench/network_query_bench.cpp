// Query runs on the real PostgreSQL and MariaDB test servers: `execute_query`
// over the binary's stdio transport (connect once, then one call per
// iteration), and the provider's in-session run in process with its result
// written as JSON. 10,000 rows of 7 columns, and a SELECT of a
// 1,000,000-row table stopped at the 10,000-row cap beside the same SELECT
// with LIMIT 10001. The tables are made by bench/network_query.sh,
// which also times psql --csv and mariadb --batch on the same queries.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "core/json.hpp"
#include "core/runtime.hpp"
#include "db/provider/db_provider.hpp"
#include "db/provider/live_connection.hpp"
#include "support/db_servers.hpp"
#include "support/quorvel_process.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace quorvel;

// Returns null when no test server is available for `prefix`, which callers turn into a skipped
// benchmark. Otherwise it opens one provider session that stays open across benchmarks.
std::shared_ptr<db::LiveConnection> connect_to(const std::string& prefix, db::DbType type) {
  const auto server = quorvel::testing::test_db_server(prefix, type);
  if (!server) return nullptr;
  // Shared by both in-process connections. It is fully built before the caller's static connection
  // is, and statics are destroyed in reverse order, so the runtime outlives the connections that
  // were opened with it.
  static core::Runtime runtime;
  auto connection = std::make_shared<db::LiveConnection>();
  connection->provider = db::engine_connect(server->record, server->password, runtime);
  return connection;
}

// Connects on the first call only, so a filtered run that never asks for this server opens
// nothing. A null result is kept as well: a missing server is not looked up again.
db::LiveConnection* postgres() {
  static const std::shared_ptr<db::LiveConnection> connection = connect_to("QUORVEL_TEST_PG", db::DbType::kPostgresql);
  return connection.get();
}

db::LiveConnection* mariadb() {
  static const std::shared_ptr<db::LiveConnection> connection = connect_to("QUORVEL_TEST_MY", db::DbType::kMariadb);
  return connection.get();
}

// Times the query and the JSON text together. Connecting stays outside the figure, because the
// caller evaluates `connection` before the loop starts the timer.
void run_query(benchmark::State& state, db::LiveConnection* connection, const char* sql, std::size_t rows) {
  if (connection == nullptr) {
    state.SkipWithError("no test server; run bench/network_query.sh");
    return;
  }
  for (auto _ : state) {
    const db::SessionRunResult run =
        db::execute_sql_in_session(*connection, sql, db::SessionRunRequest{.timeout_secs = 120});
    const std::string json = core::to_json_text(run.result);
    // `rows` is what the result holds after the cap, not what the SELECT matches, so a run that
    // was cut short or grew is reported as an error instead of a misleading time.
    if (run.result.rows.size() != rows) state.SkipWithError("unexpected row count");
    benchmark::DoNotOptimize(json.data());
  }
}

// One binary with a connection to the server behind `prefix`, connected once.
struct StdioSession {
  // Declared before `process` because members are destroyed in reverse order: the process object
  // goes first, then the folder it was started on.
  quorvel::testing::TempDir dir{};
  std::unique_ptr<quorvel::testing::QuorvelProcess> process{};
  std::string id{};
};

// `type` picks the test server and `db_type` is the name sent to the binary, so the two must
// agree. If saving or connecting fails, the half-made session is destroyed and null is returned.
std::unique_ptr<StdioSession> stdio_session(const std::string& prefix, db::DbType type, const char* db_type) {
  const auto server = quorvel::testing::test_db_server(prefix, type);
  if (!server) return nullptr;
  auto session = std::make_unique<StdioSession>();
  session->process = std::make_unique<quorvel::testing::QuorvelProcess>(session->dir.path());
  const db::ConnectionTarget& record = server->record;
  // Host, username and database are pasted into the JSON as they are, so they must not need
  // escaping. The password goes through a JSON dump, which adds its quotes and escapes.
  const quorvel::testing::CallAnswer saved = session->process->call(
      "save_connection",
      std::string(R"({"input":{"projectId":"p","name":"bench","dbType":")") + db_type + R"(","host":")" +
          record.host + R"(","port":)" + std::to_string(record.port) + R"(,"username":")" + record.username +
          R"(","database":")" + record.database + R"(","sslMode":"disable","pinned":false,"timeoutSecs":120,)" +
          R"("password":)" + core::Json(server->password).dump() + "}}");
  if (!saved.ok) return nullptr;
  session->id = saved.value.at("id").get<std::string>();
  if (!session->process->call("connect", R"({"id":")" + session->id + R"("})").ok) return nullptr;
  return session;
}

// The arguments are built once, before timing. `sql` is pasted in unescaped, so a query passed
// here must contain no double quotes or backslashes.
void run_over_stdio(benchmark::State& state, StdioSession* session, const char* sql) {
  if (session == nullptr) {
    state.SkipWithError("no test server; run bench/network_query.sh");
    return;
  }
  const std::string args = R"({"connectionId":")" + session->id + R"(","sql":")" + sql +
                           R"(","skipHistory":true,"onEvent":"__CHANNEL__:1"})";
  for (auto _ : state) {
    const std::string answer = session->process->call_line("execute_query", args);
    // A plain text search, so it relies on the answer being written without a space after the
    // colon. Unlike the in-process run, it does not check the number of rows.
    if (answer.find(R"("isSelect":true)") == std::string::npos) state.SkipWithError("unexpected answer");
    session->process->take_other_lines();
  }
}

// The PostgreSQL stdio benchmarks share this one process, and MariaDB has its own. Startup and
// connecting happen on the first call, before the timed loop.
StdioSession* postgres_stdio() {
  static const std::unique_ptr<StdioSession> session =
      stdio_session("QUORVEL_TEST_PG", db::DbType::kPostgresql, "postgresql");
  return session.get();
}

StdioSession* mariadb_stdio() {
  static const std::unique_ptr<StdioSession> session = stdio_session("QUORVEL_TEST_MY", db::DbType::kMariadb, "mariadb");
  return session.get();
}

constexpr const char* kTenThousand = "SELECT id, name, price, qty, created, flag, note FROM bench_rows";
constexpr const char* kCapped = "SELECT id, name, price, qty, created, flag, note FROM bench_big";
// One row over the 10,000-row cap, so this query overflows the cap just as the unlimited one does.
// The server stops at 10,001 rows here, while the other SELECT still has about 990,000 to go; the
// gap between the two times is the cost of abandoning the rest.
constexpr const char* kLimited = "SELECT id, name, price, qty, created, flag, note FROM bench_big LIMIT 10001";

void BM_ExecuteQueryPostgres10kRows7Columns(benchmark::State& state) {
  run_over_stdio(state, postgres_stdio(), kTenThousand);
}
void BM_ExecuteQueryMariaDb10kRows7Columns(benchmark::State& state) {
  run_over_stdio(state, mariadb_stdio(), kTenThousand);
}
void BM_ExecuteQueryPostgresCappedMillionRowTable(benchmark::State& state) {
  run_over_stdio(state, postgres_stdio(), kCapped);
}
void BM_ExecuteQueryPostgresLimit10001(benchmark::State& state) { run_over_stdio(state, postgres_stdio(), kLimited); }
void BM_ExecuteQueryMariaDbCappedMillionRowTable(benchmark::State& state) {
  run_over_stdio(state, mariadb_stdio(), kCapped);
}
void BM_ExecuteQueryMariaDbLimit10001(benchmark::State& state) { run_over_stdio(state, mariadb_stdio(), kLimited); }

// All the in-process runs expect 10,000: the small table holds exactly that many, and the other
// two queries are cut to it by the cap. With a cap of 5,000, every one of them would report an
// unexpected row count.
void BM_Postgres10kRows7Columns(benchmark::State& state) { run_query(state, postgres(), kTenThousand, 10000); }
void BM_MariaDb10kRows7Columns(benchmark::State& state) { run_query(state, mariadb(), kTenThousand, 10000); }
void BM_PostgresCappedMillionRowTable(benchmark::State& state) { run_query(state, postgres(), kCapped, 10000); }
void BM_PostgresLimit10001(benchmark::State& state) { run_query(state, postgres(), kLimited, 10000); }
void BM_MariaDbCappedMillionRowTable(benchmark::State& state) { run_query(state, mariadb(), kCapped, 10000); }
void BM_MariaDbLimit10001(benchmark::State& state) { run_query(state, mariadb(), kLimited, 10000); }

// Wall-clock time is used throughout because much of the work happens in the database server or
// the binary, which this thread's CPU time would not count.
BENCHMARK(BM_ExecuteQueryPostgres10kRows7Columns)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExecuteQueryMariaDb10kRows7Columns)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExecuteQueryPostgresCappedMillionRowTable)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExecuteQueryPostgresLimit10001)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExecuteQueryMariaDbCappedMillionRowTable)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExecuteQueryMariaDbLimit10001)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Postgres10kRows7Columns)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MariaDb10kRows7Columns)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PostgresCappedMillionRowTable)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PostgresLimit10001)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MariaDbCappedMillionRowTable)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MariaDbLimit10001)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Written out instead of using the library's main macro so that the binary's path is set before
// any benchmark starts a process. A value already in the environment wins, which lets one program
// measure another build.
int main(int argc, char** argv) {
  if (std::getenv("QUORVEL_BINARY") == nullptr) ::setenv("QUORVEL_BINARY", QUORVEL_BINARY_PATH, 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
