#pragma once
// One machine for the synchronisation tests over the real binary: a home
// folder of its own (signed in to the fake cloud's account, or not), the
// running quorvel with its standard error in a file, and readers of what the
// profile holds on disk (store rows, vault entries).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/sync_control.hpp"
#include "core/app_error.hpp"
#include "core/json.hpp"
#include "platform/credential_store.hpp"
#include "support/cloud_vault.hpp"
#include "support/file_text.hpp"
#include "support/quorvel_process.hpp"
#include "support/scoped_env.hpp"
#include "support/sqlite_rows.hpp"
#include "support/temp_dir.hpp"
#include "vault/vault.hpp"

namespace quorvel::testing {

// A wait no test outlasts: a trigger given it never fires.
inline constexpr std::int64_t kNeverMs = 3'600'000;

// The synchronisation triggers' durations the binary is started with
// (app::kTestSyncTimingsVariable), in milliseconds. The defaults keep the
// debounce a test sits through short, and the waits that end a start-up or
// a close on their own long (kNeverMs for the start-up check); a test whose
// premise is a duration sets that one. The product's own are checked once,
// in the sync_control unit test.
struct BinarySyncTimings {
  std::int64_t debounce_ms = 50;
  // The start-up check would otherwise race a test's first steps.
  std::int64_t startup_delay_ms = kNeverMs;
  std::int64_t exit_flush_deadline_ms = 60'000;
  std::int64_t exit_flush_poll_ms = 5;

  std::string json() const {
    return core::Json{{"debounceMs", debounce_ms},
                      {"startupDelayMs", startup_delay_ms},
                      {"exitFlushDeadlineMs", exit_flush_deadline_ms},
                      {"exitFlushPollMs", exit_flush_poll_ms}}
        .dump();
  }
};

class BinaryMachine {
 public:
  // Signed in as `user` with the tokens "access-<user>" and "refresh-<user>"
  // (the account the test adds to its fake cloud), or the guest profile.
  explicit BinaryMachine(std::string user = "u1", bool signed_in = true) : user_(std::move(user)), signed_in_(signed_in) {
    if (signed_in_) sign_in_binary_profile(home.path(), user_, "access-" + user_, "refresh-" + user_);
  }

  // Starts (or starts again, after killing the running one) the binary.
  QuorvelProcess& start(const BinarySyncTimings& timings = {}) {
    process.reset();
    const ScopedEnv given(app::kTestSyncTimingsVariable, timings.json().c_str());
    process.emplace(home.path(), std::vector<std::string>{}, log_file());
    return *process;
  }
  QuorvelProcess& q() { return *process; }

  std::filesystem::path data_dir() const { return home.path() / "data" / "com.tamberworks.quorvel"; }
  std::filesystem::path profile_dir() const {
    return signed_in_ ? data_dir() / "users" / user_ : data_dir() / "guest";
  }
  std::vector<Row> rows(std::string_view sql) const { return sqlite_rows(profile_dir() / "quorvel.sqlite", sql); }
  std::string log() const { return read_file_text(log_file()); }

  // The profile's vault entry, or none.
  std::optional<std::string> entry(std::string_view name) const {
    platform::FileCredentialStore credentials(home.path() / "config" / "com.tamberworks.quorvel");
    vault::Vault vault(credentials);
    vault.set_location(profile_dir());
    try {
      return vault.get(name);
    } catch (const core::AppError&) {
      return std::nullopt;
    }
  }

  // The payload of the next "cloud-synced" event (null after a test failure).
  core::Json next_synced(std::chrono::milliseconds wait = std::chrono::seconds(30)) {
    std::optional<core::Json> payload = q().next_event("cloud-synced", wait);
    EXPECT_TRUE(payload.has_value()) << "no cloud-synced event";
    return payload.value_or(core::Json());
  }

  // Turns synchronisation on (which marks the profile and settings changed).
  void enable_sync() { q().ok("save_user_profile", R"({"input":{"settings":{"cloudEnabled":true}}})"); }

  TempDir home{};
  std::optional<QuorvelProcess> process{};

 private:
  std::filesystem::path log_file() const { return home.path() / "stderr.log"; }
  std::string user_;
  bool signed_in_;
};

}  // namespace quorvel::testing
