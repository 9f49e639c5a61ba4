/*
 * Runs the binary as a child process and exchanges one JSON message per line over two pipes. Calls
 * are written with increasing ids; their answers come back mixed with channel messages and events.
 * Each reader first searches the kept lines, then reads on from the pipe, and keeps whatever it
 * was not looking for, so tests may wait for things in another order than they arrive. All of this
 * state is unlocked, so one thread at a time may use an object.
 */
#include "support/quorvel_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace quorvel::testing {
namespace {

// A negative stdin_fd gives the child /dev/null, and a negative stdout_fd leaves it the test's own
// standard output. The caller must reap the returned pid.
pid_t spawn(const std::filesystem::path& root, const std::vector<std::string>& args, int stdin_fd, int stdout_fd,
            const std::optional<std::filesystem::path>& stderr_file = std::nullopt) {
  std::vector<std::string> argv_text{quorvel_binary().string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of argv_text, which therefore must not change or go away
  // until the spawn is done. The same holds for env_text below.
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = QuorvelProcess::environment_for(root);
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdin_fd >= 0) {
    // The copy made by dup2 does not inherit close-on-exec, so it survives the exec while the
    // original pipe descriptors close.
    posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  if (stderr_file) {
    // Appending lets several launches share one file without overwriting each other's output.
    posix_spawn_file_actions_addopen(&actions, 2, stderr_file->c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  }
  pid_t pid = -1;
  const int result = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) throw std::runtime_error("cannot start " + argv_text[0]);
  return pid;
}

// A normal exit gives its own code and a death by signal gives 128 plus the signal number, so
// SIGKILL (9) becomes 137. An interrupted wait is repeated; another failure gives -1.
int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

std::filesystem::path quorvel_binary() {
  const char* path = std::getenv("QUORVEL_BINARY");
  if (path == nullptr) throw std::runtime_error("QUORVEL_BINARY is not set");
  return path;
}

std::vector<std::string> QuorvelProcess::environment_for(const std::filesystem::path& root) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // The inherited values are dropped, not just followed by new ones, because with two entries of
    // one name it would be unclear which the child reads.
    if (text.starts_with("XDG_DATA_HOME=") || text.starts_with("XDG_CONFIG_HOME=") || text.starts_with("HOME=")) {
      continue;
    }
    env.push_back(text);
  }
  env.push_back("XDG_DATA_HOME=" + (root / "data").string());
  env.push_back("XDG_CONFIG_HOME=" + (root / "config").string());
  env.push_back("HOME=" + (root / "home").string());
  return env;
}

QuorvelProcess::QuorvelProcess(const std::filesystem::path& root, std::vector<std::string> args,
                               std::optional<std::filesystem::path> stderr_file)
    : data_dir_(root / "data" / "com.tamberworks.quorvel") {
  std::filesystem::create_directories(root / "home");
  int to_child[2];
  int from_child[2];
  // Close-on-exec keeps the parent's pipe ends out of the child. If the child held the write end
  // of its own input, closing it here would never show up as end of input.
  if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  pid_ = spawn(root, args, to_child[0], from_child[1], stderr_file);
  ::close(to_child[0]);
  ::close(from_child[1]);
  // The child's ends are closed in the parent by now, so reading the output reports its end once
  // no process holds the write end.
  input_fd_ = to_child[1];
  output_fd_ = from_child[0];
}

QuorvelProcess::~QuorvelProcess() {
  if (input_fd_ >= 0) ::close(input_fd_);
  // After finish or a successful wait_exit the pid is -1, so a number the system may have given to
  // another process is not signalled. Otherwise the wait reaps the killed child.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait_for(pid_);
  }
  if (output_fd_ >= 0) ::close(output_fd_);
}

void QuorvelProcess::send_line(const std::string& line) { send_bytes(line + "\n"); }

// A pipe may take only part of the data, so the rest is written in further rounds. The call blocks
// while the pipe is full.
void QuorvelProcess::send_bytes(std::string_view data) {
  std::size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = ::write(input_fd_, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("quorvel's input is closed");
    written += static_cast<std::size_t>(n);
  }
}

std::optional<std::string> QuorvelProcess::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The buffer is searched before the clock, so a complete line already read is returned even
    // with a timeout of 0. After a chunk "a\nb" the caller gets "a", and "b" waits for its
    // newline.
    if (const auto end = buffer_.find('\n'); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    // The time left is computed anew each round, so partial lines and interrupted polls do not
    // extend the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd wait{output_fd_, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[65536];
    const ssize_t n = ::read(output_fd_, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

namespace {

// The command is escaped, but the arguments go in as they are: they must be valid JSON without a
// raw newline, which would split the message. Command "x" with {} and id 1 gives
// {"id":1,"cmd":"x","args":{}}.
std::string call_line_text(int id, std::string_view command, std::string_view args_json) {
  return "{\"id\":" + std::to_string(id) + ",\"cmd\":" + core::Json(std::string(command)).dump() +
         ",\"args\":" + std::string(args_json) + "}\n";
}

}  // namespace

int QuorvelProcess::send_call(std::string_view command, std::string_view args_json) {
  const int id = next_id_++;
  send_bytes(call_line_text(id, command, args_json));
  return id;
}

std::vector<int> QuorvelProcess::send_calls(const std::vector<std::pair<std::string, std::string>>& calls) {
  std::vector<int> ids;
  std::string lines;
  for (const auto& [command, args_json] : calls) {
    ids.push_back(next_id_++);
    lines += call_line_text(ids.back(), command, args_json);
  }
  // Joining the lines first avoids a separate write for each call, which would let the binary
  // start on the first before the last was sent.
  send_bytes(lines);
  return ids;
}

std::string QuorvelProcess::answer_line(int id, std::chrono::milliseconds wait) {
  // The line writer puts the id first, so the prefix finds the answer
  // without parsing every message on the way.
  const std::string prefix = "{\"id\":" + std::to_string(id) + ",";
  // The comma in the prefix matters: without it, a search for call 1 would also match the answer
  // to call 12.
  const auto kept = std::find_if(kept_lines_.begin(), kept_lines_.end(),
                                 [&](const std::string& line) { return line.starts_with(prefix); });
  if (kept != kept_lines_.end()) {
    std::string line = std::move(*kept);
    kept_lines_.erase(kept);
    return line;
  }
  while (auto line = read_line(wait)) {
    if (line->starts_with(prefix)) return *line;
    // Answers to other calls, channel messages and events land here in arrival order, for a later
    // reader to find.
    kept_lines_.push_back(std::move(*line));
  }
  throw std::runtime_error("no answer to call " + std::to_string(id));
}

CallAnswer QuorvelProcess::answer(int id, std::chrono::milliseconds wait) {
  const core::Json line = core::parse_json(answer_line(id, wait));
  // The presence of "ok" decides, not its value; a line without it must carry "err".
  if (const core::Json* result = core::find_member(line, "ok")) return CallAnswer{.ok = true, .value = *result};
  return CallAnswer{.ok = false, .value = line.at("err")};
}

CallAnswer QuorvelProcess::call(std::string_view command, std::string_view args_json) {
  return answer(send_call(command, args_json));
}

std::string QuorvelProcess::call_line(std::string_view command, std::string_view args_json) {
  return answer_line(send_call(command, args_json), kAnswerWait);
}

core::Json QuorvelProcess::ok(std::string_view command, std::string_view args_json) {
  CallAnswer result = call(command, args_json);
  // EXPECT records the failure and lets the test go on, hence the null result below.
  EXPECT_TRUE(result.ok) << command << " failed: " << result.value.dump();
  return result.ok ? std::move(result.value) : core::Json();
}

std::string QuorvelProcess::err(std::string_view command, std::string_view args_json) {
  CallAnswer result = call(command, args_json);
  EXPECT_FALSE(result.ok) << command << " succeeded: " << result.value.dump();
  // An error that is not a string also gives "", though only a success is recorded as a failure.
  return result.ok || !result.value.is_string() ? std::string() : result.value.get<std::string>();
}

namespace {

// The message of a channel line `{"channel":N,"message":...}` on `channel`.
std::optional<core::Json> channel_message_of(const std::string& line, int channel) {
  // The prefix test spares parsing lines of other kinds, and relies on the binary writing
  // "channel" first.
  if (!line.starts_with("{\"channel\":")) return std::nullopt;
  core::Json parsed = core::parse_json(line);
  if (parsed.at("channel") != channel) return std::nullopt;
  return std::move(parsed.at("message"));
}

}  // namespace

std::optional<core::Json> QuorvelProcess::next_channel_message(int channel, std::chrono::milliseconds wait) {
  // Kept lines arrived earlier than anything still in the pipe, so searching them first hands out
  // messages in order.
  for (auto it = kept_lines_.begin(); it != kept_lines_.end(); ++it) {
    if (auto message = channel_message_of(*it, channel)) {
      kept_lines_.erase(it);
      return message;
    }
  }
  while (auto line = read_line(wait)) {
    if (auto message = channel_message_of(*line, channel)) return message;
    kept_lines_.push_back(std::move(*line));
  }
  return std::nullopt;
}

std::vector<core::Json> QuorvelProcess::channel_messages(int channel) {
  std::vector<core::Json> messages;
  // Nothing is read from the pipe here; only lines kept by earlier reads count. The predicate
  // moves the message out and has its line erased in the same pass.
  std::erase_if(kept_lines_, [&](const std::string& line) {
    auto message = channel_message_of(line, channel);
    if (message) messages.push_back(std::move(*message));
    return message.has_value();
  });
  return messages;
}

namespace {

// The payload of an event line `{"event":"name","payload":...}` named `name`.
std::optional<core::Json> event_payload_of(const std::string& line, std::string_view name) {
  // As with channels, the key has to come first in the line for it to be recognised.
  if (!line.starts_with("{\"event\":")) return std::nullopt;
  core::Json parsed = core::parse_json(line);
  if (parsed.at("event") != name) return std::nullopt;
  return std::move(parsed.at("payload"));
}

}  // namespace

std::optional<core::Json> QuorvelProcess::next_event(std::string_view name, std::chrono::milliseconds wait) {
  // Repeated events of one name are taken one at a time, oldest first.
  for (auto it = kept_lines_.begin(); it != kept_lines_.end(); ++it) {
    if (auto payload = event_payload_of(*it, name)) {
      kept_lines_.erase(it);
      return payload;
    }
  }
  while (auto line = read_line(wait)) {
    if (auto payload = event_payload_of(*line, name)) return payload;
    kept_lines_.push_back(std::move(*line));
  }
  return std::nullopt;
}

std::vector<core::Json> QuorvelProcess::events(std::string_view name) {
  std::vector<core::Json> payloads;
  // Events still in the pipe are not seen, so a test has to read past them first, for instance by
  // awaiting a later answer.
  std::erase_if(kept_lines_, [&](const std::string& line) {
    auto payload = event_payload_of(line, name);
    if (payload) payloads.push_back(std::move(*payload));
    return payload.has_value();
  });
  return payloads;
}

std::vector<std::string> QuorvelProcess::take_other_lines() { return std::exchange(kept_lines_, {}); }

std::optional<int> QuorvelProcess::wait_exit(std::chrono::milliseconds wait) {
  // The output ends when the process does; then its status is there.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // Complete lines move to the kept ones before each poll, so those of the last chunk are stored
    // before the end of output is noticed.
    while (true) {
      const auto end = buffer_.find('\n');
      if (end == std::string::npos) break;
      kept_lines_.push_back(buffer_.substr(0, end));
      buffer_.erase(0, end + 1);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd ready{output_fd_, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return std::nullopt;
    char chunk[65536];
    const ssize_t n = ::read(output_fd_, chunk, sizeof chunk);
    if (n > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    // A read of 0 or less is taken as the end of the output, after which the child is reaped.
    // Clearing the pid keeps the destructor and finish from waiting for it again.
    exit_status_ = wait_for(pid_);
    pid_ = -1;
    return exit_status_;
  }
}

int QuorvelProcess::finish() {
  if (input_fd_ >= 0) ::close(input_fd_);
  input_fd_ = -1;
  // The status is remembered, so calling this after wait_exit, or twice, returns the same value.
  if (pid_ <= 0) return exit_status_;
  exit_status_ = wait_for(pid_);
  pid_ = -1;
  return exit_status_;
}

int run_quorvel_once(const std::filesystem::path& root, const std::vector<std::string>& args) {
  std::filesystem::create_directories(root / "home");
  // Standard input is /dev/null, so the binary reads end of input at once, and its output goes
  // where the test's does.
  return wait_for(spawn(root, args, -1, -1));
}

}  // namespace quorvel::testing
