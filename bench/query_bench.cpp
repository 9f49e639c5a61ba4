// The road of one query end to end, and the statement splitter's speed:
// `execute_query` returning 10,000 rows of 6 columns from an SQLite file over
// the binary's stdio transport, beside the `sqlite3 -json` command-line tool
// running the same query on the same file; and split_sql_statements over
// generated scripts of growing size.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "db/sql/sql_split.hpp"
#include "support/quorvel_process.hpp"
#include "support/sqlite_rows.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace quorvel;

constexpr std::string_view kQuery = "SELECT * FROM wide";
constexpr int kRows = 10'000;

// A file with `wide` (10,000 rows of an integer, four texts and a real).
void make_wide_table(const std::filesystem::path& file) {
  testing::sqlite_exec(file,
                       "CREATE TABLE wide (id INTEGER PRIMARY KEY, name TEXT, email TEXT, amount REAL, "
                       "city TEXT, note TEXT);"
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT 10000) "
                       "INSERT INTO wide SELECT i, 'customer ' || i, 'user' || i || '@example.com', i * 1.25, "
                       "'Ciudad ' || (i % 97), 'a somewhat longer note for row ' || i FROM n;");
}

void BM_ExecuteQuery10kRowsOverStdio(benchmark::State& state) {
  testing::TempDir dir;
  const auto file = dir.path() / "wide.sqlite";
  make_wide_table(file);
  testing::QuorvelProcess quorvel(dir.path());
  const testing::CallAnswer saved = quorvel.call(
      "save_connection",
      R"({"input":{"projectId":"p","name":"bench","dbType":"sqlite","host":"","port":0,"username":"","database":")" +
          file.string() + R"(","sslMode":"disable","pinned":false,"timeoutSecs":30}})");
  if (!saved.ok) {
    state.SkipWithError("save_connection failed");
    return;
  }
  const std::string id = saved.value.at("id").get<std::string>();
  if (!quorvel.call("connect", R"({"id":")" + id + R"("})").ok) {
    state.SkipWithError("connect failed");
    return;
  }
  const std::string args = R"({"connectionId":")" + id + R"(","sql":")" + std::string(kQuery) +
                           R"(","skipHistory":true,"onEvent":"__CHANNEL__:1"})";
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string answer = quorvel.call_line("execute_query", args);
    if (answer.find(R"("truncated":false)") == std::string::npos) state.SkipWithError("unexpected answer");
    bytes = answer.size();
    quorvel.take_other_lines();
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ExecuteQuery10kRowsOverStdio)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The whole run of the command-line tool: start, open, query, JSON out.
void BM_Sqlite3CliJson10kRows(benchmark::State& state) {
  testing::TempDir dir;
  const auto file = dir.path() / "wide.sqlite";
  make_wide_table(file);
  const std::string command = "sqlite3 -json '" + file.string() + "' '" + std::string(kQuery) + "'";
  std::string buffer(1 << 16, '\0');
  std::size_t bytes = 0;
  for (auto _ : state) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
      state.SkipWithError("cannot start sqlite3");
      break;
    }
    bytes = 0;
    while (const std::size_t read = std::fread(buffer.data(), 1, buffer.size(), pipe)) bytes += read;
    if (::pclose(pipe) != 0) state.SkipWithError("sqlite3 failed");
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["output_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Sqlite3CliJson10kRows)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// A script of `megabytes` MB mixing what the splitter reacts to: comments,
// quotes, routine bodies, WITH clauses, continuation lines, statements
// without ";".
std::string generated_script(std::size_t megabytes) {
  static constexpr std::string_view kBlock =
      "-- customers of the week\n"
      "SELECT c.id, c.name, 'it''s; quoted' AS q FROM customers c\n"
      "  JOIN orders o ON o.customer_id = c.id\n"
      "  WHERE o.total > 10 AND c.city IN\n"
      "SELECT city FROM cities WHERE active = 1;\n"
      "UPDATE orders\n"
      "SET status = 'done' /* batch; job */ WHERE id < 100;\n"
      "INSERT INTO log (msg) VALUES ('a;b'), (\"c\");\n"
      "CREATE PROCEDURE p() BEGIN SELECT 1; IF x THEN SELECT 2; END IF; END;\n"
      "CREATE FUNCTION f() RETURNS int AS $$ BEGIN RETURN 1; END; $$ LANGUAGE plpgsql;\n"
      "WITH t AS (SELECT 1)\nSELECT * FROM t\n"
      "SELECT 1 # a MySQL comment; still the same line\n"
      "DELETE FROM tmp\n";
  std::string script;
  script.reserve(megabytes * (1 << 20) + kBlock.size());
  while (script.size() < megabytes * (1 << 20)) script += kBlock;
  return script;
}

void BM_SplitSqlStatements(benchmark::State& state) {
  const std::string script = generated_script(static_cast<std::size_t>(state.range(0)));
  std::size_t pieces = 0;
  for (auto _ : state) {
    const auto statements = db::split_sql_statements(script);
    pieces = statements.size();
    benchmark::DoNotOptimize(statements.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(script.size()));
  state.counters["statements"] = static_cast<double>(pieces);
}
BENCHMARK(BM_SplitSqlStatements)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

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
