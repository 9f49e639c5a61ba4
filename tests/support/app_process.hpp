#pragma once
// The built `quorvel` binary (path in QUORVEL_BINARY) run over its stdio
// transport, with XDG_DATA_HOME, XDG_CONFIG_HOME and HOME pointed at a
// folder of the test: calls go in as JSON lines, answers come back parsed.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace quorvel::testing {

struct CallAnswer {
  bool ok = false;
  core::Json value{};  // the result, or the error string
};

class AppProcess {
 public:
  // Starts the binary with its home in `home`. Throws std::runtime_error.
  explicit AppProcess(const std::filesystem::path& home);
  // Ends input and waits for the process to exit.
  ~AppProcess();
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  // Sends one call and waits for its answer; `args_json` is the arguments
  // object as JSON text.
  CallAnswer call(std::string_view command, std::string_view args_json = "{}");
  // The result of a call that must succeed; throws with the error otherwise.
  core::Json ok(std::string_view command, std::string_view args_json = "{}");
  // The error string of a call that must fail; throws when it succeeds.
  std::string err(std::string_view command, std::string_view args_json = "{}");

  // The application data folder under the test's home.
  std::filesystem::path data_dir() const;
  // Closes input and returns the exit status.
  int finish();

 private:
  std::string read_line();

  std::filesystem::path home_;
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string buffer_{};
  int next_id_ = 1;
};

}  // namespace quorvel::testing
