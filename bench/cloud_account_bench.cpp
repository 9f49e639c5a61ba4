// The cloud account through the binary on the fake cloud. A password sign-in
// that merges a guest of 1,000 connections with passwords, 5,000 favorites
// and 50 MB of schema-rag and schema-repos files, beside `cp -r` of those
// folders plus `sqlite3` inserting the same rows one statement at a time
// into a fresh store, in alternating rounds. The first synchronisation after
// the sign-in is deferred (the fake answers its GET /me with a 400), so the
// comparison is the switch and the merge, not the push of everything. Then
// `cloud_get_status` beside the binary's `ping`, alternating, at p95.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_error.hpp"
#include "core/json.hpp"
#include "fakes/fake_cloud.hpp"
#include "platform/credential_store.hpp"
#include "support/cloud_vault.hpp"
#include "support/quorvel_process.hpp"
#include "support/scoped_env.hpp"
#include "support/sqlite_rows.hpp"
#include "support/temp_dir.hpp"
#include "vault/vault.hpp"

// Measures a sign-in that merges guest data, and the latency of a status call, both through the
// binary against a fake cloud. For the merge, `make_template` prepares one home, and each round
// copies it, signs in, checks the merged files and passwords, then times cp and sqlite3 on the
// same data. For the status call, one signed-in process answers it in turn with `ping`. Both
// benchmarks run a single iteration, collect their own samples and report medians or percentiles
// as counters.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace quorvel;
using Clock = std::chrono::steady_clock;

constexpr int kConnections = 1000;
// Spread evenly over the connections: 5,000 / 1,000 gives five favorites each.
constexpr int kFavorites = 5000;
constexpr int kFolderFiles = 100;                   // in each of schema-rag and schema-repos
constexpr std::size_t kFileBytes = 250 * 1000;      // 2 × 100 × 250 KB = 50 MB
// An odd number of rounds gives `median` a true middle sample: the third of five.
constexpr int kMergeRounds = 5;
constexpr int kStatusCalls = 400;
constexpr const char* kPassword = "bench-password-1";
constexpr const char* kTime = "2026-01-01T00:00:00+00:00";
// The error the account's vault must hold after the sign-in; its ending repeats the `detail` text
// scripted for /me, so the two have to change together.
constexpr const char* kScriptedRefusal = "Store error: CLOUD_ERROR:deferred by the benchmark";

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

fs::path quorvel_data(const fs::path& home) { return home / "data" / "com.tamberworks.quorvel"; }

// Runs `sh -c script` to its end; its wall time, negative when it failed.
double shell_seconds(const std::string& script) {
  std::string shell = "sh";
  std::string dash_c = "-c";
  // `set -e` stops at the first failing command, so a failed cp is not hidden by a later sqlite3
  // that succeeds.
  std::string text = "set -e; " + script;
  // The argument array wants writable `char*`, hence the named strings, which must live until the
  // process has been started.
  char* argv[] = {shell.data(), dash_c.data(), text.data(), nullptr};
  const Clock::time_point start = Clock::now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, "sh", nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double elapsed = seconds_since(start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1;
}

// The guest's rows, one INSERT each: what the template's store gets in one
// transaction, and what sqlite3 runs statement by statement.
std::string guest_rows() {
  // The settings JSON is passed as an argument because its braces would be read as placeholders
  // inside the format text. The workspace comes first, then its project, connections and
  // favorites, so a row is inserted after the ones it refers to.
  std::string sql = fmt::format(
      "INSERT INTO workspaces (id, name, pinned, shared, sync_settings, updated_at) VALUES ('w-bench', 'Bench', 0, 0, "
      "'{}', '{}');\n",
      R"({"syncProjects":true,"syncQueryLibrary":true,"syncSchemaVersions":true,"syncBusinessRules":true,"syncDashboards":true,"storeCredentialsLocally":true})",
      kTime);
  sql += fmt::format("INSERT INTO projects (id, workspace_id, name, pinned, schema_path, updated_at) VALUES "
                     "('p-bench', 'w-bench', 'Bench', 0, NULL, '{}');\n",
                     kTime);
  for (int i = 0; i < kConnections; ++i) {
    sql += fmt::format(
        "INSERT INTO connections (id, project_id, name, db_type, host, port, username, database_name, ssl_mode, "
        "pinned, timeout_secs, schema_path, sql_schema, updated_at, read_only) VALUES ('c{}', 'p-bench', 'db {}', "
        "'postgresql', 'db{}.example', 5432, 'u', 'sales', 'require', 0, 30, NULL, NULL, '{}', 0);\n",
        i, i, i, kTime);
  }
  for (int i = 0; i < kFavorites; ++i) {
    // The modulo wraps the owners around: f0, f1000, f2000, f3000 and f4000 all belong to c0. The
    // doubled quotes are SQL's escape for a quote within a string.
    sql += fmt::format(
        "INSERT INTO query_favorites (id, connection_id, name, sql, created_at, folder_id, pinned, updated_at) VALUES "
        "('f{}', 'c{}', 'query {}', 'select {} from orders where region = ''north''', '{}', NULL, 0, '{}');\n",
        i, i % kConnections, i, i, kTime, kTime);
  }
  return sql;
}

// Fills folders c0 to c99, named like the first hundred connections, with one file each. `random`
// is taken by reference, so a second call continues the sequence instead of repeating the same
// text.
void write_filler_files(const fs::path& folder, const std::string& file_name, std::mt19937& random) {
  // Drawn as `int` and cast later, since the standard does not allow `char` as this distribution's
  // type.
  std::uniform_int_distribution<int> letter('a', 'z');
  for (int i = 0; i < kFolderFiles; ++i) {
    std::string text(kFileBytes, ' ');
    for (char& c : text) c = static_cast<char>(letter(random));
    const fs::path dir = folder / fmt::format("c{}", i);
    fs::create_directories(dir);
    std::ofstream(dir / file_name, std::ios::binary) << text;
  }
}

// A home whose guest holds the rows, the passwords and the folders; and a
// fresh store file for sqlite3.
struct Template {
  // Owns the folder under which all the paths below lie, the round copies included, so it must
  // outlive every use of them.
  testing::TempDir work{};
  fs::path home() const { return work.path() / "template"; }
  fs::path guest() const { return quorvel_data(home()) / "guest"; }
  fs::path fresh_store() const { return work.path() / "fresh.sqlite"; }
  fs::path rows() const { return work.path() / "rows.sql"; }
};

void make_template(Template& made) {
  {
    // The binary's own first start creates the guest store with its tables. It is finished before
    // the block ends, so no process holds the store while it is copied and filled.
    testing::QuorvelProcess first_start(made.home());
    first_start.ok("ping");
    first_start.finish();
  }
  // Copied before any row goes in: sqlite3 needs a store with the tables but without these rows,
  // or its inserts would meet existing ids.
  fs::copy_file(made.guest() / "quorvel.sqlite", made.fresh_store());
  const std::string rows = guest_rows();
  std::ofstream(made.rows()) << rows;
  // One transaction here, because filling the template is not timed.
  testing::sqlite_exec(made.guest() / "quorvel.sqlite", "BEGIN;\n" + rows + "COMMIT;\n");
  platform::FileCredentialStore credentials(made.home() / "config" / "com.tamberworks.quorvel");
  vault::Vault guest_vault(credentials);
  // The vault has to point at the guest's folder before `set_many`, as that is where the sign-in
  // looks for passwords to merge.
  guest_vault.set_location(made.guest());
  std::vector<std::pair<std::string, std::string>> passwords;
  // The entry names are the connection ids, which is how a password is matched to its connection;
  // c7 gets password-7.
  for (int i = 0; i < kConnections; ++i) passwords.emplace_back(fmt::format("c{}", i), fmt::format("password-{}", i));
  guest_vault.set_many(passwords);
  // A fixed seed gives the same filler text on each run of the same build.
  std::mt19937 random(7);
  write_filler_files(made.guest() / "schema-rag", "index.json", random);
  write_filler_files(made.guest() / "schema-repos", "v1.json", random);
}

// Entry `name` of the account's vault after the sign-in.
std::string account_vault_entry(const fs::path& home, std::string_view name) {
  platform::FileCredentialStore credentials(home / "config" / "com.tamberworks.quorvel");
  vault::Vault account_vault(credentials);
  account_vault.set_location(quorvel_data(home) / "users" / "u-bench");
  // A read failure becomes text that equals no expected entry, so the caller's comparison fails
  // with a readable reason instead of an exception.
  try {
    return account_vault.get(name);
  } catch (const core::AppError& error) {
    return std::string("nothing readable: ") + error.what();
  }
}

// Takes a copy, so the caller's samples keep their order. `values` must not be empty; with an even
// count it picks the upper middle, index 200 of 400.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Nearest rank, rounded up: 400 samples give (38,000 + 99) / 100 - 1 = 379, the 380th smallest,
// and 5 samples give index 4, the largest. `values` must not be empty.
double p95(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[(values.size() * 95 + 99) / 100 - 1];
}

void BM_SignInMergingAThousandConnectionGuest(benchmark::State& state) {
  fakes::FakeCloud cloud;
  cloud.add_password_account("u-bench", "bench@example.test", kPassword);
  testing::ScopedEnv address("QUORVEL_CLOUD_API_URL", cloud.base_url().c_str());
  Template made;
  make_template(made);
  // The same e-mail and password as the account added to the fake; `mergeGuest` asks for the
  // guest's data to be brought into the account.
  const std::string login =
      core::Json{{"input", {{"email", "bench@example.test"}, {"password", kPassword}, {"mergeGuest", true}}}}.dump();
  for (auto _ : state) {
    std::vector<double> binary;
    std::vector<double> tools;
    for (int round = 0; round < kMergeRounds; ++round) {
      const fs::path home = made.work.path() / fmt::format("round-{}", round);
      // Each round signs in on its own copy, because a merge changes the home and the next round
      // needs an untouched guest.
      fs::copy(made.home(), home, fs::copy_options::recursive);
      testing::QuorvelProcess app(home);
      // Waits until the process answers, so its start is not counted in the sign-in.
      app.ok("ping");
      cloud.http().script("/me", {fakes::FakeHttpStep::json(400, R"({"detail":"deferred by the benchmark"})")});
      const Clock::time_point start = Clock::now();
      // The wait is raised to ten minutes for this one call, since it returns only after the whole
      // merge.
      const testing::CallAnswer answer = app.answer(app.send_call("cloud_login", login), std::chrono::minutes(10));
      binary.push_back(seconds_since(start));
      // The process is ended before its files and vault are read directly below.
      app.finish();
      const std::string last_id = fmt::format("c{}", kConnections - 1);
      // Samples the result rather than comparing everything: the answer says deferred, the first
      // schema-rag file was carried over, and the first and last passwords can be read from the
      // account's vault.
      const bool merged = answer.ok && answer.value.value("deferred", false) &&
                          fs::exists(quorvel_data(home) / "users" / "u-bench" / "schema-rag" / "c0" / "index.json") &&
                          account_vault_entry(home, "c0") == "password-0" &&
                          account_vault_entry(home, last_id) == fmt::format("password-{}", kConnections - 1);
      // A deferred answer alone does not show that the first run met the
      // scripted refusal: a run cancelled or failing on its own is deferred
      // just the same, and would be timed as if it were this path.
      const std::string first_run_error = account_vault_entry(home, "cloud-last-sync-error");
      // Looked at only when the merge itself succeeded; a failed merge is reported further down
      // with its own message.
      if (merged && first_run_error != kScriptedRefusal) {
        state.SkipWithError(("the first run ended otherwise: " + first_run_error).c_str());
        return;
      }

      const fs::path copy = made.work.path() / fmt::format("tools-{}", round);
      fs::create_directories(copy);
      fs::copy_file(made.fresh_store(), copy / "quorvel.sqlite");
      // Both tools are timed as one span, from the template's folders and rows into a new folder,
      // so they do the same copying and inserting as the merge.
      tools.push_back(shell_seconds(fmt::format("cp -r '{0}/schema-rag' '{0}/schema-repos' '{1}/'; sqlite3 '{1}/quorvel.sqlite' < '{2}'",
                                                made.guest().string(), copy.string(), made.rows().string())));
      // Both copies go before the result is judged, so finished rounds do not pile up on disk.
      fs::remove_all(home);
      fs::remove_all(copy);
      if (!merged || tools.back() < 0) {
        state.SkipWithError(answer.ok ? "the merge or the tools failed" : answer.value.dump().c_str());
        return;
      }
    }
    // The benchmark's single iteration reports the median round, not the sum of all rounds.
    state.SetIterationTime(median(binary));
    state.counters["sign_in_s"] = median(binary);
    state.counters["cp_sqlite3_s"] = median(tools);
    // Above 1 the sign-in is slower than the tools: medians of 3 s and 2 s would give 1.5.
    state.counters["ratio"] = median(binary) / median(tools);
  }
}
BENCHMARK(BM_SignInMergingAThousandConnectionGuest)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

void BM_StatusBesidePing(benchmark::State& state) {
  fakes::FakeCloud cloud;
  cloud.add_account("u-bench", "bench@example.test", "access-bench", "refresh-bench");
  testing::ScopedEnv address("QUORVEL_CLOUD_API_URL", cloud.base_url().c_str());
  testing::TempDir home;
  // The stored tokens have to match the account added to the fake, or the status would not come
  // back as signed in.
  testing::sign_in_binary_profile(home.path(), "u-bench", "access-bench", "refresh-bench");
  testing::QuorvelProcess app(home.path());
  app.ok("ping");
  for (auto _ : state) {
    std::vector<double> status;
    std::vector<double> ping;
    // The two calls alternate, so a change in the machine's load during the run falls on both.
    for (int call = 0; call < kStatusCalls; ++call) {
      Clock::time_point start = Clock::now();
      const testing::CallAnswer answer = app.call("cloud_get_status");
      status.push_back(seconds_since(start) * 1000);
      start = Clock::now();
      app.call("ping");
      ping.push_back(seconds_since(start) * 1000);
      // Checked after both clocks have been read, so the test adds nothing to either sample; a
      // missing `loggedIn` counts as signed out.
      if (!answer.ok || answer.value.value("loggedIn", false) != true) {
        state.SkipWithError("cloud_get_status failed or was not signed in");
        return;
      }
    }
    // The samples are in milliseconds, while the library expects seconds.
    state.SetIterationTime(p95(status) / 1000);
    state.counters["status_p50_ms"] = median(status);
    state.counters["status_p95_ms"] = p95(status);
    state.counters["ping_p95_ms"] = p95(ping);
    // The difference between two percentiles, not the percentile of the paired differences.
    state.counters["over_ping_p95_ms"] = p95(status) - p95(ping);
  }
}
BENCHMARK(BM_StatusBesidePing)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  // Set before any benchmark starts a process; a path given from outside is kept.
  if (std::getenv("QUORVEL_BINARY") == nullptr) {
    ::setenv("QUORVEL_BINARY", QUORVEL_BINARY_PATH, 1);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
