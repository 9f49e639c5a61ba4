/*
 * Runs the application as a child process and talks to it over two pipes, one JSON object per
 * line. The constructor spawns it with an environment redirected into the test's folder. Each call
 * writes a numbered request, then reads lines until the answer with that number arrives, and ok
 * and err turn the unexpected outcome into an exception. Reads block without a time limit. Closing
 * the child's input is the signal to stop, after which finish collects its exit status.
 */
#include "support/app_process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace quorvel::testing {
namespace {

// Inherited values of the three variables are dropped before the new ones are added, since with
// duplicates it would be up to the child which one counts.
std::vector<std::string> child_environment(const std::filesystem::path& home) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.starts_with("XDG_DATA_HOME=") || text.starts_with("XDG_CONFIG_HOME=") || text.starts_with("HOME=")) {
      continue;
    }
    env.emplace_back(text);
  }
  env.push_back("XDG_DATA_HOME=" + (home / "data").string());
  env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
  env.push_back("HOME=" + home.string());
  return env;
}

}  // namespace

AppProcess::AppProcess(const std::filesystem::path& home) : home_(home) {
  const char* binary = std::getenv("QUORVEL_BINARY");
  if (binary == nullptr) throw std::runtime_error("QUORVEL_BINARY is not set");
  int in_pipe[2];
  int out_pipe[2];
  // Close-on-exec, so processes started by other tests never hold our ends.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicates on descriptors 0 and 1 do not inherit close-on-exec, so they stay open in the
  // child while the original pipe ends close.
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  std::vector<std::string> env = child_environment(home);
  std::vector<char*> envp;
  // The pointers refer into the strings of env, so env must be complete before this loop and stay
  // alive until the spawn.
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program(binary);
  char* argv[] = {program.data(), nullptr};
  const int rc = posix_spawn(&pid_, binary, &actions, nullptr, argv, envp.data());
  // The parent drops its copies of the child's ends next. If it kept the write end of the output
  // pipe, read_line would never see end of file after the child exits.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  to_child_ = in_pipe[1];
  from_child_ = out_pipe[0];
  if (rc != 0) throw std::runtime_error("cannot start " + program);
}

AppProcess::~AppProcess() {
  finish();
  if (from_child_ >= 0) ::close(from_child_);
}

int AppProcess::finish() {
  if (to_child_ >= 0) {
    ::close(to_child_);
    to_child_ = -1;
  }
  // Already collected, or never started: this makes a second call harmless, such as the
  // destructor's after an explicit finish.
  if (pid_ < 0) return 0;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  // A child ended by a signal has no exit code and is reported as -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string AppProcess::read_line() {
  for (;;) {
    const auto end = buffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      // One read may bring several lines or part of one. With "a\nb" buffered, "a" is returned and
      // "b" waits for the rest of its line.
      buffer_.erase(0, end + 1);
      return line;
    }
    char chunk[4096];
    const ssize_t count = ::read(from_child_, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) throw std::runtime_error("the application ended its output");
    buffer_.append(chunk, static_cast<std::size_t>(count));
  }
}

CallAnswer AppProcess::call(std::string_view command, std::string_view args_json) {
  const int id = next_id_++;
  // args_json is inserted unchanged, so it must be valid JSON without a line break, which would
  // split the request in two.
  std::string line = "{\"id\":" + std::to_string(id) + ",\"cmd\":" + core::Json(std::string(command)).dump() +
                     ",\"args\":" + std::string(args_json) + "}\n";
  // A pipe may accept only part of a long line, so writing resumes from the first unsent byte.
  for (std::size_t written = 0; written < line.size();) {
    const ssize_t count = ::write(to_child_, line.data() + written, line.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) throw std::runtime_error("cannot write to the application");
    written += static_cast<std::size_t>(count);
  }
  for (;;) {
    const core::Json answer = core::parse_json(read_line());
    const core::Json* answer_id = core::find_member(answer, "id");
    if (answer_id == nullptr || *answer_id != id) continue;  // events and other answers
    if (const core::Json* result = core::find_member(answer, "ok")) return CallAnswer{true, *result};
    return CallAnswer{false, *core::find_member(answer, "err")};
  }
}

core::Json AppProcess::ok(std::string_view command, std::string_view args_json) {
  CallAnswer answer = call(command, args_json);
  if (!answer.ok) throw std::runtime_error(std::string(command) + " failed: " + answer.value.dump());
  return answer.value;
}

std::string AppProcess::err(std::string_view command, std::string_view args_json) {
  CallAnswer answer = call(command, args_json);
  if (answer.ok) throw std::runtime_error(std::string(command) + " succeeded: " + answer.value.dump());
  return answer.value.get<std::string>();
}

// The "data" part must match the XDG_DATA_HOME set in child_environment.
std::filesystem::path AppProcess::data_dir() const { return home_ / "data" / "com.tamberworks.quorvel"; }

}  // namespace quorvel::testing
