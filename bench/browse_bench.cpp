// The data grid's page and the script runner against the public clients:
// `fetch_table_page` on a 1,000,000-row PostgreSQL table at offsets 0 and
// 900,000, and a 20,000-statement script in one transaction on PostgreSQL,
// MariaDB and SQLite, each through the real commands, with the sqlite3 shell
// on the same SQLite script. bench/browse_compare.sh times psql, mariadb and
// sqlite3 on the same statements and files.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>

#include "db/provider/db_provider.hpp"
#include "support/command_harness.hpp"
#include "support/db_servers.hpp"
#include "support/sqlite_rows.hpp"
#include "support/temp_dir.hpp"

namespace {

using quorvel::core::Json;
namespace testing = quorvel::testing;

// Times a table page fetch and a long INSERT script through the command harness, then the same
// kind of script through the sqlite3 shell. Each command benchmark opens a connection under the id
// "c", which `sql` and the command arguments then refer to. The three script benchmarks differ
// only in connection and table, and share `run_script`, which empties the table before each timed
// run and checks the outcome after it. PostgreSQL and MariaDB benchmarks are skipped when no test
// server is found.
constexpr int kScriptStatements = 20'000;

// An empty result means no server was found under `prefix`, and callers skip on it; otherwise the
// connection is open and the database name comes back for qualifying table names.
std::string open_server(testing::CommandHarness& harness, const char* prefix, quorvel::db::DbType type) {
  const auto server = testing::test_db_server(prefix, type);
  if (!server) return {};
  harness.open_connection(quorvel::db::ConnectionInput{.id = "c", .name = "c", .db_type = type,
                                                       .host = server->record.host, .port = server->record.port,
                                                       .username = server->record.username,
                                                       .database = server->record.database, .timeout_secs = 60},
                          server->password);
  return server->record.database;
}

// Runs setup statements straight on the live connection "c", so they do not pass through the
// command being measured; the connection must already be open.
void sql(testing::CommandHarness& harness, const std::string& text) {
  auto connection = quorvel::db::lookup_live_connection(*harness.state().connections, "c");
  quorvel::db::query_sql(*connection, text, 600);
}

void BM_FetchTablePagePostgres(benchmark::State& state) {
  testing::CommandHarness harness;
  if (open_server(harness, "QUORVEL_TEST_PG", quorvel::db::DbType::kPostgresql).empty()) {
    state.SkipWithError("no PostgreSQL test server");
    return;
  }
  // The table is left in place, so only the first run pays for its million rows. The benchmark has
  // no fixed iteration count and the library may enter this function several times, which IF NOT
  // EXISTS keeps cheap.
  sql(harness,
      "CREATE TABLE IF NOT EXISTS public.bench_page_rows AS SELECT i AS id, md5(i::text) AS label, i % 97 AS bucket "
      "FROM generate_series(1, 1000000) i");
  // The table is passed as schema and name; `state.range(0)` is the offset given by `Arg`, so only
  // that value differs between the two variants.
  const std::string args = Json{{"connectionId", "c"}, {"table", {"public", "bench_page_rows"}},
                                {"offset", state.range(0)}, {"limit", 100}}
                               .dump();
  for (auto _ : state) benchmark::DoNotOptimize(harness.ok("fetch_table_page", args));
}
BENCHMARK(BM_FetchTablePagePostgres)->Arg(0)->Arg(900'000)->Unit(benchmark::kMillisecond);

// Writes ids 0 to 19,999, one statement per line, with `table` inserted as given so it may be
// qualified. The stream closes on return, so the file is complete before a caller opens it.
std::string write_script(const std::filesystem::path& folder, const std::string& table) {
  const auto path = folder / "bench.sql";
  std::ofstream out(path);
  for (int i = 0; i < kScriptStatements; ++i) {
    out << "INSERT INTO " << table << " (id, label) VALUES (" << i << ", 'row " << i << "');\n";
  }
  return path.string();
}

void run_script(benchmark::State& state, testing::CommandHarness& harness, const std::string& table,
                const std::string& create) {
  // Dropping first clears what an earlier run left on a lasting server, so the plain CREATE that
  // follows does not collide.
  sql(harness, "DROP TABLE IF EXISTS " + table);
  sql(harness, create);
  // The script file is written here, once, while the arguments are built, and every iteration
  // reads that same file.
  const std::string args = Json{{"request", {{"connectionId", "c"}, {"filePath", write_script(harness.folder(), table)},
                                             {"wrapInTransaction", true}}},
                                {"onEvent", "__CHANNEL__:1"}}
                               .dump();
  // The messages are counted, not kept: keeping 20,000 texts is the
  // harness's cost, not the command's.
  harness.front_end().keep_messages(false);
  for (auto _ : state) {
    state.PauseTiming();
    // Every run inserts the same ids, so the table is emptied first, with the clock paused, to
    // give each iteration the same starting point.
    sql(harness, "DELETE FROM " + table);
    // The count on channel 1 keeps growing over the iterations, so only the difference belongs to
    // this run.
    const std::size_t sent_before = harness.front_end().count(1);
    state.ResumeTiming();
    const Json summary = harness.ok("execute_sql_script", args);
    if (summary["executed"] != kScriptStatements) state.SkipWithError("the script failed");
    // One message per statement and one more: 20,000 statements must raise the count by 20,001.
    if (harness.front_end().count(1) - sent_before != kScriptStatements + 1) state.SkipWithError("messages missing");
  }
}

void BM_ScriptPostgres(benchmark::State& state) {
  testing::CommandHarness harness;
  if (open_server(harness, "QUORVEL_TEST_PG", quorvel::db::DbType::kPostgresql).empty()) {
    state.SkipWithError("no PostgreSQL test server");
    return;
  }
  run_script(state, harness, "public.bench_script", "CREATE TABLE public.bench_script (id int, label text)");
}
BENCHMARK(BM_ScriptPostgres)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ScriptMariadb(benchmark::State& state) {
  testing::CommandHarness harness;
  const std::string database = open_server(harness, "QUORVEL_TEST_MY", quorvel::db::DbType::kMariadb);
  if (database.empty()) {
    state.SkipWithError("no MariaDB test server");
    return;
  }
  // The table is qualified with the database name in both the CREATE and the script, so neither
  // depends on a default database.
  run_script(state, harness, database + ".bench_script",
             "CREATE TABLE " + database + ".bench_script (id int, label varchar(40))");
}
BENCHMARK(BM_ScriptMariadb)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ScriptSqlite(benchmark::State& state) {
  testing::CommandHarness harness;
  const auto file = harness.folder() / "bench.db";
  // Creates the database file before the connection opens; `run_script` then drops this table and
  // makes it again.
  testing::sqlite_exec(file, "CREATE TABLE bench_script (id int, label text)");
  harness.open_connection(quorvel::db::ConnectionInput{.id = "c", .name = "c", .db_type = quorvel::db::DbType::kSqlite,
                                                       .database = file.string(), .timeout_secs = 60});
  run_script(state, harness, "bench_script", "CREATE TABLE bench_script (id int, label text)");
}
BENCHMARK(BM_ScriptSqlite)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same file wrapped in BEGIN and COMMIT, run by the sqlite3 shell as a
// whole process (start, open, statements), in the same run as the command.
void BM_Sqlite3ShellScript(benchmark::State& state) {
  testing::TempDir dir;
  const auto file = dir.path() / "bench.db";
  testing::sqlite_exec(file, "CREATE TABLE bench_script (id int, label text)");
  const auto path = dir.path() / "wrapped.sql";
  {
    std::ofstream out(path);
    out << "BEGIN;\n";
    // `write_script` makes the plain file and returns its path, which is read back between BEGIN
    // and COMMIT. The enclosing block closes `out`, so the shell sees the whole text.
    std::ifstream in(write_script(dir.path(), "bench_script"));
    out << in.rdbuf() << "COMMIT;\n";
  }
  // The quotes keep a path with spaces in one piece.
  const std::string command = "sqlite3 '" + file.string() + "' < '" + path.string() + "'";
  for (auto _ : state) {
    state.PauseTiming();
    testing::sqlite_exec(file, "DELETE FROM bench_script");
    state.ResumeTiming();
    // The shell works in a child process, so its cost shows in the wall time and not in this
    // thread's CPU time.
    if (std::system(command.c_str()) != 0) state.SkipWithError("sqlite3 failed");
  }
}
BENCHMARK(BM_Sqlite3ShellScript)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
