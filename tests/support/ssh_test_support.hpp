#pragma once
// Helpers of the SSH tunnel integration tests: the test sshd's variables,
// loopback TCP peers (an echo server, a silent listener), a second sshd
// started by the test itself (for restarts and replaced host keys).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/loopback_socket.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorvel::testing {

extern "C" char** environ;

// The variables scripts/servers/sshd.sh exports; none when they are missing.
struct TestSshServer {
  std::string host{};
  std::uint16_t port = 0;
  std::string user{};
  std::string password{};
  std::string passphrase{};
  std::string key_ed25519{}, key_rsa{}, key_encrypted{};
  std::string ppk_v2{}, ppk_v3{}, ppk_rsa_v3{}, ppk_ecdsa_v3{}, ppk_v2_encrypted{}, ppk_rsa_v3_encrypted{};
  std::string host_key_pub{}, alt_host_key{}, sshd_config{};
};

inline std::optional<TestSshServer> test_ssh_server() {
  const auto get = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
  };
  TestSshServer server;
  const std::pair<const char*, std::string*> texts[] = {
      {"QUORVEL_TEST_SSH_HOST", &server.host},
      {"QUORVEL_TEST_SSH_USER", &server.user},
      {"QUORVEL_TEST_SSH_PASSWORD", &server.password},
      {"QUORVEL_TEST_SSH_PASSPHRASE", &server.passphrase},
      {"QUORVEL_TEST_SSH_KEY_ED25519", &server.key_ed25519},
      {"QUORVEL_TEST_SSH_KEY_RSA", &server.key_rsa},
      {"QUORVEL_TEST_SSH_KEY_ENCRYPTED", &server.key_encrypted},
      {"QUORVEL_TEST_SSH_KEY_PPK_V2", &server.ppk_v2},
      {"QUORVEL_TEST_SSH_KEY_PPK_V3", &server.ppk_v3},
      {"QUORVEL_TEST_SSH_KEY_PPK_RSA_V3", &server.ppk_rsa_v3},
      {"QUORVEL_TEST_SSH_KEY_PPK_ECDSA_V3", &server.ppk_ecdsa_v3},
      {"QUORVEL_TEST_SSH_KEY_PPK_V2_ENCRYPTED", &server.ppk_v2_encrypted},
      {"QUORVEL_TEST_SSH_KEY_PPK_RSA_V3_ENCRYPTED", &server.ppk_rsa_v3_encrypted},
      {"QUORVEL_TEST_SSH_HOST_KEY", &server.host_key_pub},
      {"QUORVEL_TEST_SSH_ALT_HOST_KEY", &server.alt_host_key},
      {"QUORVEL_TEST_SSHD_CONFIG", &server.sshd_config},
  };
  for (const auto& [name, target] : texts) {
    auto value = get(name);
    if (!value) return std::nullopt;
    *target = std::move(*value);
  }
  const auto port = get("QUORVEL_TEST_SSH_PORT");
  if (!port) return std::nullopt;
  server.port = static_cast<std::uint16_t>(std::stoul(*port));
  return server;
}

inline bool servers_required() {
  const char* value = std::getenv("QUORVEL_REQUIRE_SERVERS");
  return value != nullptr && std::string_view(value) == "1";
}

// Fails the test when the servers are required, otherwise skips it.
#define QUORVEL_REQUIRE_SSH_SERVER(server)                                                         \
  const std::optional<::quorvel::testing::TestSshServer> server##_found =                           \
      ::quorvel::testing::test_ssh_server();                                                       \
  if (!server##_found) {                                                                           \
    if (::quorvel::testing::servers_required()) FAIL() << "the test sshd's variables are missing"; \
    GTEST_SKIP() << "no test sshd (run scripts/servers/sshd.sh start)";                           \
  }                                                                                                \
  const ::quorvel::testing::TestSshServer& server = *server##_found

// The fingerprint `ssh-keygen -lf` prints for a key file.
inline std::string ssh_keygen_fingerprint(const std::string& key_file) {
  const std::string command = "ssh-keygen -lf '" + key_file + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char line[512] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  if (!read) return {};
  std::istringstream fields(line);
  std::string bits, fingerprint;
  fields >> bits >> fingerprint;
  return fingerprint;
}


// Sends everything, half-closes, and reads until the peer's end of data.
// Returns what came back; a receive time-out of 60 s keeps a broken tunnel
// from hanging the test, while a reconnection on a loaded machine still fits.
inline std::string send_and_read_all(int fd, const std::string& payload) {
  timeval limit{.tv_sec = 60, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::size_t sent = 0;
  while (sent < payload.size()) {
    const ssize_t n = ::send(fd, payload.data() + sent, payload.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string received;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  return received;
}

// Echoes every connection on 127.0.0.1 until the client's end of data, then
// ends its own side. One thread per connection.
class EchoServer {
 public:
  EchoServer() : EchoServer(bind_loopback()) {}
  // Listens on a socket from `bind_loopback` and owns it.
  explicit EchoServer(int bound_fd) : listener_(bound_fd), port_(port_of(listener_)) {
    ::listen(listener_, 16);
    thread_ = std::thread([this] {
      for (;;) {
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        workers_.emplace_back([fd] {
          char buffer[8192];
          for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            if (::send(fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
          }
          ::close(fd);
        });
      }
    });
  }
  ~EchoServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    for (auto& worker : workers_) worker.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  int listener_;
  std::uint16_t port_;
  std::vector<std::thread> workers_;
  std::thread thread_;
};

// Accepts connections and never answers; optionally sends one line first.
class SilentServer {
 public:
  explicit SilentServer(std::string greeting) : listener_(listen_loopback()), greeting_(std::move(greeting)) {
    thread_ = std::thread([this] {
      for (;;) {
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        if (!greeting_.empty()) ::send(fd, greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
        accepted_.push_back(fd);
      }
    });
  }
  ~SilentServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    for (int fd : accepted_) ::close(fd);
  }
  std::uint16_t port() const { return port_of(listener_); }

 private:
  int listener_;
  std::string greeting_;
  std::vector<int> accepted_;
  std::thread thread_;
};

// The first word of an sshd_config line ("PermitOpen" of "PermitOpen any").
inline std::string sshd_keyword(const std::string& line) { return line.substr(0, line.find(' ')); }

// A second sshd run by the test on its own port, with the test sshd's
// settings and a host key of the test's choice. Each of `settings` (whole
// sshd_config lines) replaces the test sshd's line with the same keyword.
class ChildSshd {
 public:
  ChildSshd(const TestSshServer& server, const std::filesystem::path& folder, const std::string& host_key,
            std::uint16_t port = 0, const std::vector<std::string>& settings = {})
      : folder_(folder), port_(port) {
    if (port_ == 0) {
      const int probe = listen_loopback();
      port_ = port_of(probe);
      ::close(probe);
    }
    std::set<std::string> replaced{"Port", "HostKey", "PidFile"};
    for (const std::string& setting : settings) replaced.insert(sshd_keyword(setting));
    std::ifstream in(server.sshd_config);
    std::ofstream out(folder_ / "sshd_config");
    std::string line;
    while (std::getline(in, line)) {
      if (replaced.contains(sshd_keyword(line))) continue;
      out << line << "\n";
    }
    out << "Port " << port_ << "\nHostKey " << host_key << "\nPidFile none\n";
    for (const std::string& setting : settings) out << setting << "\n";
    out.close();
    start();
  }
  ~ChildSshd() { stop(); }

  std::uint16_t port() const { return port_; }
  std::filesystem::path log_path() const { return folder_ / "sshd.log"; }

  // Starts sshd and waits until it sends its identification line.
  void start() {
    const std::string config = (folder_ / "sshd_config").string();
    const std::string log = (folder_ / "sshd.log").string();
    std::vector<std::string> args{"/usr/sbin/sshd", "-D", "-f", config, "-E", log};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    for (int attempt = 0; attempt < 200 && pid_ > 0; ++attempt) {
      const int fd = connect_loopback(port_);
      if (fd >= 0) {
        pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
        const bool answered = ::poll(&ready, 1, 2000) == 1;
        ::close(fd);
        if (answered) return;
      }
      // Not listening yet: wait for the child to change state, briefly.
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      pollfd none{.fd = -1, .events = 0, .revents = 0};
      ::poll(&none, 0, 25);
    }
  }

  // Stops sshd and every connection it serves.
  void stop() {
    if (pid_ <= 0) return;
    for (pid_t descendant : descendants(pid_)) ::kill(descendant, SIGKILL);
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  bool running() const { return pid_ > 0; }

  // Freezes every connection the server is serving (not the listener), as a
  // server that stops answering mid-conversation. `stop` ends them.
  void pause_connections() {
    if (pid_ <= 0) return;
    for (pid_t descendant : descendants(pid_)) ::kill(descendant, SIGSTOP);
  }

 private:
  static std::set<pid_t> descendants(pid_t root) {
    std::set<pid_t> found{root};
    bool grew = true;
    while (grew) {
      grew = false;
      for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string content;
        std::getline(stat, content);
        const auto close = content.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(content.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (found.contains(parent) && !found.contains(pid)) {
          found.insert(pid);
          grew = true;
        }
      }
    }
    found.erase(root);
    return found;
  }

  std::filesystem::path folder_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// How many lines of an sshd log contain `text`.
inline int sshd_log_lines(const std::filesystem::path& log, std::string_view text) {
  std::ifstream in(log);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    if (line.find(text) != std::string::npos) ++count;
  }
  return count;
}

// How many logins an sshd has accepted, from its log.
inline int accepted_logins(const std::filesystem::path& log) { return sshd_log_lines(log, "Accepted password for"); }

}  // namespace quorvel::testing
