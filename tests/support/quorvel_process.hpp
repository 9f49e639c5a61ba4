#pragma once
// The one harness that drives the built `quorvel` binary (path from
// QUORVEL_BINARY): it runs with its data, config and home folders inside a
// test's folder and talks JSON lines over its standard input and output.
// For the command table run inside the test process, see command_harness.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace quorvel::testing {

inline constexpr std::chrono::seconds kAnswerWait{20};

struct CallAnswer {
  bool ok = false;
  core::Json value{};  // the result, or the error string
};

class QuorvelProcess {
 public:
  // Starts the binary with XDG_DATA_HOME, XDG_CONFIG_HOME and HOME below
  // `root`, and the extra `args` after the program path; its standard error
  // goes to the end of `stderr_file` when one is given. Throws
  // std::runtime_error when it cannot start.
  explicit QuorvelProcess(const std::filesystem::path& root, std::vector<std::string> args = {},
                          std::optional<std::filesystem::path> stderr_file = std::nullopt);
  // Kills the process if it still runs.
  ~QuorvelProcess();
  QuorvelProcess(const QuorvelProcess&) = delete;
  QuorvelProcess& operator=(const QuorvelProcess&) = delete;

  // Calls under ids this harness hands out, 1, 2, 3, ... in sending order.
  // The result of a call that must succeed, or null after a test failure.
  core::Json ok(std::string_view command, std::string_view args_json = "{}");
  // The error text of a call that must fail, or "" after a test failure.
  std::string err(std::string_view command, std::string_view args_json = "{}");
  CallAnswer call(std::string_view command, std::string_view args_json = "{}");
  // The answer line of a call exactly as the binary wrote it.
  std::string call_line(std::string_view command, std::string_view args_json = "{}");

  // Sends a call without waiting and returns its id, for calls in flight.
  int send_call(std::string_view command, std::string_view args_json = "{}");
  // Sends (command, arguments) calls in one write and returns their ids in
  // order, for a burst that reaches the binary all at once.
  std::vector<int> send_calls(const std::vector<std::pair<std::string, std::string>>& calls);
  // The answer to call `id`; lines read on the way are kept for the other
  // readers below. Throws std::runtime_error when none comes within `wait`.
  CallAnswer answer(int id, std::chrono::milliseconds wait = kAnswerWait);
  // The next message on `channel` not taken yet, waiting up to `wait` for it.
  std::optional<core::Json> next_channel_message(int channel, std::chrono::milliseconds wait = kAnswerWait);
  // Takes every kept message on `channel`, in order.
  std::vector<core::Json> channel_messages(int channel);
  // The payload of the next event `name` not taken yet, waiting up to `wait`.
  std::optional<core::Json> next_event(std::string_view name, std::chrono::milliseconds wait = kAnswerWait);
  // Takes every kept event `name`, in order.
  std::vector<core::Json> events(std::string_view name);
  // Takes every kept line that no reader above has taken.
  std::vector<std::string> take_other_lines();

  // Raw lines, for what is not a call. `read_line` takes the next line
  // straight from the output, or none when nothing arrives within `wait` or
  // the output ended.
  void send_line(const std::string& line);
  // Writes `data` as it is, for a line sent in pieces.
  void send_bytes(std::string_view data);
  std::optional<std::string> read_line(std::chrono::milliseconds wait = kAnswerWait);

  // The process id, for reading its resource use.
  pid_t pid() const { return pid_; }
  // The application data folder below `root`.
  const std::filesystem::path& data_dir() const { return data_dir_; }
  // Closes standard input and returns the exit status.
  int finish();
  // The exit status once the process ends by itself (standard input still
  // open), or none when it still runs after `wait`. Lines read meanwhile are
  // kept for the readers above.
  std::optional<int> wait_exit(std::chrono::milliseconds wait = kAnswerWait);

  // The environment the child runs with (for starting a second launch).
  static std::vector<std::string> environment_for(const std::filesystem::path& root);

 private:
  std::string answer_line(int id, std::chrono::milliseconds wait);

  std::filesystem::path data_dir_;
  pid_t pid_ = -1;
  int exit_status_ = -1;  // once the process has been waited for
  int input_fd_ = -1;
  int output_fd_ = -1;
  std::string buffer_{};
  std::vector<std::string> kept_lines_{};  // read while looking for something else
  int next_id_ = 1;
};

// Runs the binary to completion with `root`'s folders and `args`, standard
// input closed; returns the exit status.
int run_quorvel_once(const std::filesystem::path& root, const std::vector<std::string>& args);

std::filesystem::path quorvel_binary();

}  // namespace quorvel::testing
