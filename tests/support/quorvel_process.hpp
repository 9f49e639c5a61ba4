#pragma once
// Runs the real `quorvel` binary (path from QUORVEL_BINARY) with its data,
// config and home folders inside a test's temporary folder, and talks to it
// over its standard input and output.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::testing {

class QuorvelProcess {
 public:
  // Starts the binary with XDG_DATA_HOME, XDG_CONFIG_HOME and HOME below
  // `root`, and the extra `args` after the program path.
  explicit QuorvelProcess(const std::filesystem::path& root, std::vector<std::string> args = {});
  ~QuorvelProcess();
  QuorvelProcess(const QuorvelProcess&) = delete;
  QuorvelProcess& operator=(const QuorvelProcess&) = delete;

  void send_line(const std::string& line);
  // The next output line, or none when nothing arrives within `timeout` or
  // the output ended.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Sends a call and returns the answer line for its id, skipping other lines
  // (channel messages and events are kept for `take_other_lines`).
  std::string call(int id, const std::string& command, const std::string& args_json = "{}");
  std::vector<std::string> take_other_lines();

  // Closes standard input and returns the exit status.
  int finish();

  // The environment the child runs with (for starting a second launch).
  static std::vector<std::string> environment_for(const std::filesystem::path& root);

 private:
  pid_t pid_ = -1;
  int input_fd_ = -1;
  int output_fd_ = -1;
  std::string buffer_;
  std::vector<std::string> other_lines_;
};

// Runs the binary to completion with `root`'s folders and `args`, standard
// input closed; returns the exit status.
int run_quorvel_once(const std::filesystem::path& root, const std::vector<std::string>& args);

std::filesystem::path quorvel_binary();

}  // namespace quorvel::testing
