// A first synchronisation of 2,000 connections and 10,000 favorites between
// two machines of one account on the fake cloud, over the binary, beside the
// public tools in the same run: A's first run (which pushes it all) beside
// one curl sending the same four exchanges to the fake; B's first run (which
// pulls and applies it all, then pushes it back) beside curl sending B's
// exchanges plus sqlite3 running the same upserts one statement at a time
// (the mean of a run right before and one right after B's);
// then one dirty favorite beside one curl doing its four exchanges. Counters
// give the times in seconds and the ratios the goals are stated in.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "fakes/fake_cloud.hpp"
#include "support/cloud_vault.hpp"
#include "support/quorvel_process.hpp"
#include "support/scoped_env.hpp"
#include "support/sqlite_rows.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace {

using namespace quorvel;
using Clock = std::chrono::steady_clock;

constexpr int kConnections = 2000;
constexpr int kFavorites = 10000;
constexpr const char* kTime = "2020-01-01T00:00:00+00:00";

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string connection_id(int i) { return fmt::format("c{}", 10000 + i); }

// The same values both ways: rows inserted into A's store, and the upserts
// B's apply makes, as sqlite3 gets them.
std::string workspace_values() {
  return fmt::format("('w-bench', 'Bench', 0, 0, '{}', '{}')", R"({"syncProjects":true,"syncQueryLibrary":true,"syncSchemaVersions":true,"syncBusinessRules":true,"syncDashboards":true,"storeCredentialsLocally":true})", kTime);
}
std::string project_values() { return fmt::format("('p-bench', 'w-bench', 'Bench', 0, NULL, '{}')", kTime); }
std::string connection_values(int i) {
  return fmt::format("('{}', 'p-bench', 'db {}', 'postgresql', 'db{}.example', 5432, 'u', 'sales', 'require', 0, 30, "
                     "NULL, NULL, '{}', 0)",
                     connection_id(i), i, i, kTime);
}
std::string favorite_values(int i) {
  return fmt::format("('f{}', '{}', 'query {}', 'select {} from orders where region = ''north''', '{}', NULL, 0, '{}')",
                     100000 + i, connection_id(i % kConnections), i, i, kTime, kTime);
}

std::string a_machines_rows() {
  std::string sql = "BEGIN;\n";
  sql += "INSERT INTO workspaces (id, name, pinned, shared, sync_settings, updated_at) VALUES " + workspace_values() + ";\n";
  sql += "INSERT INTO projects (id, workspace_id, name, pinned, schema_path, updated_at) VALUES " + project_values() + ";\n";
  for (int i = 0; i < kConnections; ++i) {
    sql += "INSERT INTO connections (id, project_id, name, db_type, host, port, username, database_name, ssl_mode, "
           "pinned, timeout_secs, schema_path, sql_schema, updated_at, read_only) VALUES " +
           connection_values(i) + ";\n";
  }
  for (int i = 0; i < kFavorites; ++i) {
    sql += "INSERT INTO query_favorites (id, connection_id, name, sql, created_at, folder_id, pinned, updated_at) "
           "VALUES " +
           favorite_values(i) + ";\n";
  }
  return sql + "COMMIT;\n";
}

// The upserts of B's apply, each its own transaction as the apply runs them.
std::string b_machines_upserts() {
  std::string sql =
      "INSERT INTO workspaces (id, name, pinned, shared, sync_settings, updated_at) VALUES " + workspace_values() +
      " ON CONFLICT(id) DO UPDATE SET name = excluded.name, pinned = excluded.pinned, shared = excluded.shared, "
      "sync_settings = excluded.sync_settings, updated_at = excluded.updated_at;\n";
  sql += "INSERT INTO projects (id, workspace_id, name, pinned, schema_path, updated_at) VALUES " + project_values() +
         " ON CONFLICT(id) DO UPDATE SET workspace_id = excluded.workspace_id, name = excluded.name, pinned = "
         "excluded.pinned, schema_path = excluded.schema_path, updated_at = excluded.updated_at;\n";
  for (int i = 0; i < kConnections; ++i) {
    sql += "INSERT INTO connections (id, project_id, name, db_type, host, port, username, database_name, ssl_mode, "
           "pinned, timeout_secs, schema_path, sql_schema, updated_at, read_only) VALUES " +
           connection_values(i) +
           " ON CONFLICT(id) DO UPDATE SET project_id = excluded.project_id, name = excluded.name, db_type = "
           "excluded.db_type, host = excluded.host, port = excluded.port, username = excluded.username, "
           "database_name = excluded.database_name, ssl_mode = excluded.ssl_mode, pinned = excluded.pinned, "
           "timeout_secs = excluded.timeout_secs, schema_path = excluded.schema_path, sql_schema = "
           "excluded.sql_schema, updated_at = excluded.updated_at;\n";
  }
  for (int i = 0; i < kFavorites; ++i) {
    sql += "INSERT INTO query_favorites (id, connection_id, name, sql, created_at, folder_id, pinned, updated_at) "
           "VALUES " +
           favorite_values(i) +
           " ON CONFLICT(id) DO UPDATE SET name = excluded.name, sql = excluded.sql, folder_id = excluded.folder_id, "
           "pinned = excluded.pinned, updated_at = excluded.updated_at;\n";
  }
  return sql;
}

// Wall and CPU (user + system) seconds of one step; wall is negative when
// the step failed.
struct Timed {
  double wall = -1;
  double cpu = 0;
};

double cpu_seconds(const rusage& usage) {
  const auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The CPU seconds a running process has used so far (/proc/<pid>/stat).
double process_cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number >= 14) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Runs a program to its end with `input_file` (or nothing) as its standard
// input.
Timed run_program(std::vector<std::string> args, const std::filesystem::path& input_file = {}) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input_file.empty() ? "/dev/null" : input_file.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const Clock::time_point start = Clock::now();
  pid_t pid = -1;
  const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return {};
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  const double wall = seconds_since(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return Timed{.wall = wall, .cpu = cpu_seconds(usage)};
}

// One curl invocation making the exchanges of `requests` (method, path, body)
// against `base` with `token`, one after another on one process.
Timed curl_exchanges(const std::string& base, const std::string& token,
                      const std::vector<fakes::RecordedRequest>& requests, const std::filesystem::path& folder) {
  std::vector<std::string> args{"curl"};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (i > 0) args.push_back("--next");
    for (const char* arg : {"-s", "-f", "-o", "/dev/null", "-H"}) args.emplace_back(arg);
    args.push_back("Authorization: Bearer " + token);
    args.insert(args.end(), {"-X", requests[i].method});
    if (!requests[i].body.empty()) {
      const std::filesystem::path body = folder / ("body-" + std::to_string(i) + ".json");
      std::ofstream(body, std::ios::binary) << requests[i].body;
      args.insert(args.end(), {"-H", "Content-Type: application/json", "--data-binary", "@" + body.string()});
    }
    args.push_back(base + requests[i].target);
  }
  return run_program(args);
}

std::vector<fakes::RecordedRequest> requests_from(fakes::FakeCloud& cloud, std::size_t first) {
  std::vector<fakes::RecordedRequest> all = cloud.http().requests();
  return std::vector<fakes::RecordedRequest>(all.begin() + static_cast<std::ptrdiff_t>(first), all.end());
}

// One `cloud_sync_now`; the CPU is the binary's.
Timed timed_sync(testing::QuorvelProcess& machine) {
  const double cpu_before = process_cpu_seconds(machine.pid());
  const Clock::time_point start = Clock::now();
  const testing::CallAnswer answer = machine.answer(machine.send_call("cloud_sync_now"), std::chrono::minutes(10));
  const double wall = seconds_since(start);
  if (!answer.ok) return {};
  return Timed{.wall = wall, .cpu = process_cpu_seconds(machine.pid()) - cpu_before};
}

std::filesystem::path store_file(const std::filesystem::path& home) {
  return home / "data" / "com.tamberworks.quorvel" / "users" / "u1" / "quorvel.sqlite";
}

void BM_FirstSynchronisationOfTwoThousandConnections(benchmark::State& state) {
  for (auto _ : state) {
    fakes::FakeCloud cloud;
    cloud.add_account("u1", "bench@example.test", "access-u1", "refresh-u1");
    // The account curl replays against: empty until A's exchanges reach it,
    // so each replay finds the cloud as the machine did.
    cloud.add_account("u2", "replay@example.test", "access-u2", "refresh-u2");
    testing::ScopedEnv address("QUORVEL_CLOUD_API_URL", cloud.base_url().c_str());
    testing::TempDir work;
    const std::filesystem::path a_home = work.path() / "a";
    const std::filesystem::path b_home = work.path() / "b";
    testing::sign_in_binary_profile(a_home, "u1", "access-u1", "refresh-u1");
    testing::sign_in_binary_profile(b_home, "u1", "access-u1", "refresh-u1");
    {
      testing::QuorvelProcess first_start(a_home);
      first_start.ok("ping");
      first_start.finish();
    }
    testing::sqlite_exec(store_file(a_home), a_machines_rows());

    testing::QuorvelProcess a(a_home);
    std::size_t mark = cloud.http().requests().size();
    const Timed a_push = timed_sync(a);
    const Timed curl_a = curl_exchanges(cloud.base_url(), "access-u2", requests_from(cloud, mark), work.path());

    testing::QuorvelProcess b(b_home);
    b.ok("ping");
    const std::filesystem::path upserts = work.path() / "upserts.sql";
    std::ofstream(upserts) << b_machines_upserts();
    // Each side commits once per record, so the disk's flush time decides
    // both, and on a shared machine it drifts: sqlite3 runs right before and
    // right after B, on copies of B's fresh store, and B is compared with the
    // mean of the two.
    const auto sqlite_reference = [&](const char* name) {
      const std::filesystem::path copy = work.path() / name;
      std::filesystem::copy_file(store_file(b_home), copy);
      return run_program({"sqlite3", copy.string()}, upserts);
    };
    const Timed sqlite_before = sqlite_reference("sqlite3-before.sqlite");
    mark = cloud.http().requests().size();
    const Timed b_apply = timed_sync(b);
    const Timed curl_b = curl_exchanges(cloud.base_url(), "access-u2", requests_from(cloud, mark), work.path());
    const Timed sqlite_after = sqlite_reference("sqlite3-after.sqlite");
    const bool sqlite_ok = sqlite_before.wall >= 0 && sqlite_after.wall >= 0;
    const double sqlite_b = (sqlite_before.wall + sqlite_after.wall) / 2;
    const double sqlite_b_cpu = (sqlite_before.cpu + sqlite_after.cpu) / 2;

    // A takes B's first push once, then one favorite changes.
    timed_sync(a);
    a.ok("save_query_favorite", R"({"connectionId":"c10000","name":"query 0","sql":"select 0","id":"f100000"})");
    mark = cloud.http().requests().size();
    const Timed dirty = timed_sync(a);
    const Timed curl_dirty = curl_exchanges(cloud.base_url(), "access-u1", requests_from(cloud, mark), work.path());

    if (a_push.wall < 0 || b_apply.wall < 0 || dirty.wall < 0 || curl_a.wall < 0 || curl_b.wall < 0 ||
        curl_dirty.wall < 0 || !sqlite_ok) {
      state.SkipWithError("a run, curl or sqlite3 failed");
      return;
    }
    state.SetIterationTime(a_push.wall + b_apply.wall);
    state.counters["a_push_s"] = a_push.wall;
    state.counters["curl_a_s"] = curl_a.wall;
    state.counters["a_ratio"] = a_push.wall / curl_a.wall;
    state.counters["b_apply_s"] = b_apply.wall;
    state.counters["curl_b_s"] = curl_b.wall;
    state.counters["sqlite3_before_s"] = sqlite_before.wall;
    state.counters["sqlite3_after_s"] = sqlite_after.wall;
    state.counters["b_ratio"] = b_apply.wall / (curl_b.wall + sqlite_b);
    // The processes' own CPU, which the disk's flush time does not move (the
    // fake cloud's work is in neither).
    state.counters["b_cpu_s"] = b_apply.cpu;
    state.counters["curl_b_cpu_s"] = curl_b.cpu;
    state.counters["sqlite3_cpu_s"] = sqlite_b_cpu;
    state.counters["dirty_ms"] = dirty.wall * 1000;
    state.counters["curl_dirty_ms"] = curl_dirty.wall * 1000;
    state.counters["dirty_over_curl_ms"] = (dirty.wall - curl_dirty.wall) * 1000;
  }
}
BENCHMARK(BM_FirstSynchronisationOfTwoThousandConnections)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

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
