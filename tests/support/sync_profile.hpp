#pragma once
// An application in the test process whose profile is signed in to a fake
// cloud: a store and a vault in a temporary folder (with its own file
// credential store), the application handle with its runtime, and a front end
// that keeps the events. For tests of synchronisation below the binary.

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <condition_variable>

#include "app/app_state.hpp"
#include "fakes/fake_cloud.hpp"
#include "platform/credential_store.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::testing {

class EventRecorder : public app::FrontEndSink {
 public:
  void emit_event(std::string_view name, std::string_view payload) override;
  void send_channel_message(std::uint32_t, std::string_view) override {}
  // The payloads of event `name` so far, parsed, in order.
  std::vector<core::Json> events(std::string_view name);
  // Waits until `count` events `name` have come; false after `wait`.
  bool await_events(std::string_view name, std::size_t count, std::chrono::milliseconds wait);

 private:
  std::mutex mutex_;  // guards sent_
  std::condition_variable changed_;
  std::vector<std::pair<std::string, std::string>> sent_;
};

class SyncProfile {
 public:
  // A profile "profile" with synchronisation on and the cloud address set to
  // `cloud`'s; signed in as the account `user_id` that this adds to `cloud`.
  explicit SyncProfile(fakes::FakeCloud& cloud, std::string user_id = "u1");
  ~SyncProfile();
  SyncProfile(const SyncProfile&) = delete;
  SyncProfile& operator=(const SyncProfile&) = delete;

  app::AppState& state() { return *app.try_app_state(); }
  store::LocalStore& store() { return *state().store.current(); }
  vault::Vault& vault() { return *state().vault; }
  // The vault entry, or none.
  std::optional<std::string> entry(std::string_view name);
  std::filesystem::path store_file() { return store().file(); }

  TempDir temp{};
  platform::FileCredentialStore credentials{temp.path() / "config"};
  EventRecorder front_end{};
  app::AppContextPtr context;
  app::AppHandle app;
};

}  // namespace quorvel::testing
