#pragma once
// The real command table run in the test process, with an application state
// over a fresh store in a temporary folder and a front end that records
// channel messages: for command tests that also need engine connections the
// test opens itself (as `connect` would) and registers.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "core/json.hpp"
#include "db/connection/connection_input.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::testing {

class RecordingFrontEnd : public app::FrontEndSink {
 public:
  void emit_event(std::string_view, std::string_view) override {}
  void send_channel_message(std::uint32_t channel, std::string_view message) override;
  // The messages kept from `channel`, parsed, in order.
  std::vector<core::Json> messages(std::uint32_t channel);
  // How many messages were sent on `channel`, kept or not.
  std::size_t count(std::uint32_t channel);
  // False: later messages are counted, not kept. For benchmarks, where
  // keeping thousands of texts would be measured with the command.
  void keep_messages(bool keep);

 private:
  std::mutex mutex_;  // guards the fields below
  std::vector<std::pair<std::uint32_t, std::string>> sent_;
  std::map<std::uint32_t, std::size_t> counts_;
  bool keep_ = true;
};

struct CommandAnswer {
  bool ok = false;
  core::Json value{};  // the result, or the error string
};

class CommandHarness {
 public:
  CommandHarness();
  ~CommandHarness();
  CommandHarness(const CommandHarness&) = delete;
  CommandHarness& operator=(const CommandHarness&) = delete;

  CommandAnswer call(std::string_view command, std::string_view args_json);
  // The result of a call that must succeed (a test failure otherwise).
  core::Json ok(std::string_view command, std::string_view args_json);
  // The error text of a call that must fail (a test failure otherwise).
  std::string err(std::string_view command, std::string_view args_json);

  // Saves `input` (its project is made here) and opens the engine as
  // `connect` does, registering the live connection under the input's id.
  void open_connection(db::ConnectionInput input, const std::string& password = "");

  app::AppState& state() { return *app_.try_app_state(); }
  std::vector<core::Json> channel_messages(std::uint32_t channel) { return front_end_.messages(channel); }
  RecordingFrontEnd& front_end() { return front_end_; }
  const std::filesystem::path& folder() const { return temp_.path(); }

 private:
  TempDir temp_;
  RecordingFrontEnd front_end_;
  app::AppContextPtr context_;
  app::AppHandle app_;
  app::CommandTable table_;
};

}  // namespace quorvel::testing
