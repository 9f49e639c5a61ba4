// A stress run, not a timing: bursts of 200 concurrent `execute_query` calls
// of a short sleep on one connection, with 20 of them cancelled while they
// run or wait for a pooled session, on the PostgreSQL and MariaDB test
// servers (bench/query_cancel_stress.sh starts them). It checks that every
// call is answered exactly once, counts the server sessions of the test user
// while the burst runs (the pool opens at most five), and reads the
// process's resident memory after each burst. Prints one table per engine.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "core/runtime.hpp"
#include "db/provider/db_provider.hpp"
#include "db/provider/live_connection.hpp"
#include "support/db_servers.hpp"
#include "support/quorvel_process.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace quorvel;
using namespace std::chrono_literals;

constexpr int kCalls = 200;
constexpr int kCancels = 20;
constexpr int kBursts = 5;

struct Engine {
  const char* prefix;
  db::DbType type;
  const char* db_type;
  const char* sleep_sql;
  const char* sessions_sql;  // sessions of the test user other than the asking one
};

const Engine kEngines[] = {
    {"QUORVEL_TEST_PG", db::DbType::kPostgresql, "postgresql", "SELECT pg_sleep(0.05)",
     "SELECT count(*) FROM pg_stat_activity WHERE usename = current_user AND pid <> pg_backend_pid()"},
    {"QUORVEL_TEST_MY", db::DbType::kMariadb, "mariadb", "SELECT SLEEP(0.05)",
     "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = SUBSTRING_INDEX(CURRENT_USER(), '@', 1) AND ID <> CONNECTION_ID()"},
};

long resident_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Highest number of the user's sessions seen while `running` holds, read over
// a connection of the bench's own.
class SessionWatch {
 public:
  SessionWatch(const quorvel::testing::TestDbServer& server, const char* sql) : sql_(sql) {
    connection_.provider = db::engine_connect(server.record, server.password, runtime_);
  }
  void start() {
    most_ = 0;
    running_ = true;
    thread_ = std::thread([this] {
      while (running_) {
        const db::SessionRunResult run =
            db::execute_sql_in_session(connection_, sql_, db::SessionRunRequest{.timeout_secs = 10});
        const core::Json count = core::to_json_value(run.result.rows.at(0).at(0));
        most_ = std::max(most_.load(), count.is_string() ? std::stol(count.get<std::string>()) : count.get<long>());
      }
    });
  }
  long stop() {
    running_ = false;
    thread_.join();
    return most_;
  }

 private:
  core::Runtime runtime_;
  db::LiveConnection connection_;
  const char* sql_;
  std::atomic<bool> running_{false};
  std::atomic<long> most_{0};
  std::thread thread_;
};

core::Json must(quorvel::testing::QuorvelProcess& quorvel, std::string_view command, const std::string& args) {
  const quorvel::testing::CallAnswer answer = quorvel.call(command, args);
  if (!answer.ok) throw std::runtime_error(std::string(command) + " failed: " + answer.value.dump());
  return answer.value;
}

// False when a burst did not hold; a missing server is skipped.
bool stress(const Engine& engine) {
  const auto server = quorvel::testing::test_db_server(engine.prefix, engine.type);
  if (!server) {
    std::printf("%s: skipped, no test server (bench/query_cancel_stress.sh starts them)\n", engine.db_type);
    return true;
  }
  quorvel::testing::TempDir home;
  quorvel::testing::QuorvelProcess quorvel(home.path());
  const db::ConnectionTarget& record = server->record;
  const std::string id =
      must(quorvel, "save_connection",
              std::string(R"({"input":{"projectId":"p","name":"stress","dbType":")") + engine.db_type +
                  R"(","host":")" + record.host + R"(","port":)" + std::to_string(record.port) +
                  R"(,"username":")" + record.username + R"(","database":")" + record.database +
                  R"(","sslMode":"disable","pinned":false,"timeoutSecs":60,"password":)" +
                  core::Json(server->password).dump() + "}}")
          .at("id")
          .get<std::string>();
  must(quorvel, "connect", R"({"id":")" + id + R"("})");
  SessionWatch watch(*server, engine.sessions_sql);

  bool held = true;
  std::printf("%s: %d bursts of %d calls, %d cancelled each\n", engine.db_type, kBursts, kCalls, kCancels);
  std::printf("burst  answered  ok  cancelled  other  most sessions  RSS kB  ms\n");
  for (int burst = 1; burst <= kBursts; ++burst) {
    watch.start();
    const auto began = std::chrono::steady_clock::now();
    std::map<int, std::string> calls;  // transport id -> request id
    for (int i = 0; i < kCalls; ++i) {
      const std::string request = "b" + std::to_string(burst) + "-" + std::to_string(i);
      calls[quorvel.send_call("execute_query", R"({"connectionId":")" + id + R"(","sql":)" +
                                                   core::Json(std::string(engine.sleep_sql)).dump() +
                                                   R"(,"skipHistory":true,"requestId":")" + request +
                                                   R"(","onEvent":"__CHANNEL__:1"})")] = request;
    }
    std::vector<int> cancels;
    for (int i = kCalls - kCancels; i < kCalls; ++i) {
      cancels.push_back(quorvel.send_call("cancel_query", R"({"requestId":"b)" + std::to_string(burst) + "-" +
                                                              std::to_string(i) + R"("})"));
      std::this_thread::sleep_for(5ms);  // the spacing of a user's clicks
    }
    int ok = 0;
    int cancelled = 0;
    int other = 0;
    for (const auto& [call, request] : calls) {
      const quorvel::testing::CallAnswer answer = quorvel.answer(call, 120s);
      if (answer.ok) {
        ++ok;
      } else if (answer.value == "Query error: Query cancelled") {
        ++cancelled;
      } else {
        ++other;
        std::printf("  %s: %s\n", request.c_str(), answer.value.dump().c_str());
      }
    }
    for (const int cancel : cancels) quorvel.answer(cancel, 30s);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    const long most_sessions = watch.stop();
    // Progress messages are not counted; a second answer to any call would
    // be left over here.
    quorvel.channel_messages(1);
    const std::size_t extra = quorvel.take_other_lines().size();
    const int answered = ok + cancelled + other;
    std::printf("%5d  %8d  %3d  %9d  %5d  %13ld  %6ld  %ld\n", burst, answered, ok, cancelled, other, most_sessions,
                resident_kb(quorvel.pid()), static_cast<long>(elapsed.count()));
    held = held && answered == kCalls && extra == 0 && other == 0 && most_sessions <= 5;
  }
  std::printf("%s: %s\n\n", engine.db_type, held ? "held" : "FAILED");
  return held;
}

}  // namespace

int main() {
  if (std::getenv("QUORVEL_BINARY") == nullptr) ::setenv("QUORVEL_BINARY", QUORVEL_BINARY_PATH, 1);
  bool held = true;
  for (const Engine& engine : kEngines) held = stress(engine) && held;
  return held ? 0 : 1;
}
