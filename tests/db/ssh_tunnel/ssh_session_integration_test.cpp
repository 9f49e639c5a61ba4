/*
 * Drives the SSH tunnel against a running sshd and checks host key pinning, login, forwarding,
 * reconnection, timeouts and cleanup by the exact error text or the echoed bytes. The tests start
 * from password_settings, change the fields under test, and then either call ssh_tunnel_establish
 * for a login alone or start_ssh_tunnel for a local port that forwards to an echo server. Where a
 * test must restart, freeze or reconfigure the server, it runs its own ChildSshd on another port.
 * The last group goes through open_through_ssh_tunnel, which hands the local port to a callback
 * standing for the database engine.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>

#include <fmt/format.h>

#include "core/app_error.hpp"
#include "db/ssh_tunnel/ssh_forward.hpp"
#include "db/ssh_tunnel/ssh_session.hpp"
#include "db/ssh_tunnel/tunnel_open.hpp"
#include "db/ssh_tunnel/tunnel_settings.hpp"
#include "support/ssh_test_support.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::db {
namespace {

using quorvel::testing::connect_loopback;
using quorvel::testing::send_and_read_all;
using quorvel::testing::TestSshServer;

// Gives settings that log in successfully: the right password and a pin computed from the server's
// public host key. The target address is resolved on the SSH server's side of the tunnel. Tests
// that pass target port 1 finish at login or earlier, so nothing is ever forwarded there.
TunnelSettings password_settings(const TestSshServer& server, std::uint16_t target_port) {
  return TunnelSettings{.ssh_host = server.host,
                        .ssh_port = server.port,
                        .ssh_username = server.user,
                        .auth = db::SshAuth::kPassword,
                        .ssh_password = server.password,
                        .pinned_fingerprint = quorvel::testing::ssh_keygen_fingerprint(server.host_key_pub),
                        .connect_timeout = std::chrono::seconds(10),
                        .target_host = "127.0.0.1",
                        .target_port = target_port};
}

// Turns an AppError into its text so that a test can compare it in one line. Other exception types
// pass through and fail the test, and "no error" marks an action that returned normally.
std::string error_string_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const core::AppError& error) {
    return core::app_error_to_string(error);
  }
  return "no error";
}

std::string echo_through(const SshTunnel& tunnel, const std::string& payload) {
  const int fd = connect_loopback(tunnel.local_port());
  // Keeps a local port that cannot be reached apart from a refused forward, where the local
  // connection is accepted and then yields an empty answer.
  if (fd < 0) return "connect failed";
  std::string echoed = send_and_read_all(fd, payload);
  ::close(fd);
  return echoed;
}

TEST(SshTunnel, UnknownHostKeyReportsTheFingerprintSshKeygenPrints) {
  QUORVEL_REQUIRE_SSH_SERVER(server);
  TunnelSettings settings = password_settings(server, 1);
  // Without a pin the tunnel must stop and report the key it saw, so that the caller can ask the
  // user and store it. The message carries host, port and fingerprint separated by bars.
  settings.pinned_fingerprint.reset();
  const std::string expected = quorvel::testing::ssh_keygen_fingerprint(server.host_key_pub);
  // Stops early if ssh-keygen gave no usable output, as the comparison below would then say
  // nothing about the tunnel.
  ASSERT_EQ(expected.size(), 50u);
  EXPECT_EQ(error_string_of([&] { start_ssh_tunnel(settings); }),
            fmt::format("SSH_HOST_UNKNOWN|{}|{}|{}", server.host, server.port, expected));
}

TEST(SshTunnel, PinnedKeyOpensTheTunnelAndTrafficFlowsBothWaysWithHalfClose) {
  QUORVEL_REQUIRE_SSH_SERVER(server);
  quorvel::testing::EchoServer echo;
  const auto tunnel = start_ssh_tunnel(password_settings(server, echo.port()));
  // Larger than one copy buffer and one channel packet.
  std::string payload(300 * 1024, '\0');
  // The pattern repeats every 251 bytes, a length that does not divide a power-of-two buffer. A
  // dropped, repeated or swapped block therefore shifts the pattern and shows up in the
  // comparison. The values also include zero bytes: index 0 gives 0 and index 36 gives 252 % 251 =
  // 1.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 % 251);
  EXPECT_EQ(echo_through(*tunnel, "hello"), "hello");
  EXPECT_EQ(echo_through(*tunnel, payload), payload);
  // A normal end of a connection must not be recorded as a tunnel error.
  EXPECT_FALSE(tunnel->last_error());
}

TEST(SshTunnel, ReplacedHostKeyReportsBothFingerprints) {
  QUORVEL_REQUIRE_SSH_SERVER(server);
  quorvel::testing::TempDir dir;
  // Serves the alternative host key on a port of its own, while the settings keep the pin of the
  // main server's key. That is what a client sees after a host key was replaced.
  quorvel::testing::ChildSshd replaced(server, dir.path(), server.alt_host_key);
  ASSERT_TRUE(replaced.running());
  TunnelSettings settings = password_settings(server, 1);
  settings.ssh_port = replaced.port();
  // The fingerprint the server presented comes first and the pinned one second. Callers that split
  // this text depend on that order.
  EXPECT_EQ(error_string_of([&] { start_ssh_tunnel(settings); }),
            fmt::format("SSH_HOST_CHANGED|{}|{}|{}|{}", server.host, replaced.port(),
                        quorvel::testing::ssh_keygen_fingerprint(server.alt_host_key + ".pub"),
                        *settings.pinned_fingerprint));
}

TEST(SshTunnel, LogsInWithPasswordAndEveryKeyFormat) {
  QUORVEL_REQUIRE_SSH_SERVER(server);
  struct Case {
    db::SshAuth auth;
    std::string key_path;
    std::optional<std::string> passphrase;
  };
  // The encrypted OpenSSH key has spaces around its path, which must be trimmed before the file is
  // opened. The PuTTY rows cover versions 2 and 3 and both plain and encrypted files.
  const std::vector<Case> cases{
      {db::SshAuth::kPassword, "", std::nullopt},
      {db::SshAuth::kKey, server.key_ed25519, std::nullopt},
      {db::SshAuth::kKey, server.key_rsa, std::nullopt},  // rsa-sha2: OpenSSH refuses ssh-rsa/SHA-1
      {db::SshAuth::kKey, "  " + server.key_encrypted + " ", server.passphrase},
      {db::SshAuth::kKey, server.ppk_v2, std::nullopt},
      {db::SshAuth::kKey, server.ppk_v3, std::nullopt},
      {db::SshAuth::kKey, server.ppk_rsa_v3, std::nullopt},
      {db::SshAuth::kKey, server.ppk_ecdsa_v3, std::nullopt},
      {db::SshAuth::kKey, server.ppk_v2_encrypted, server.passphrase},
      {db::SshAuth::kKey, server.ppk_rsa_v3_encrypted, server.passphrase},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key_path.empty() ? "password" : c.key_path);
    TunnelSettings settings = password_settings(server, 1);
    settings.auth = c.auth;
    settings.key_path = c.key_path;
    settings.ssh_passphrase = c.passphrase;
    // Declared outside the lambda so that the session outlives it and can be examined. If the
    // login throws, this stays null and the check below fails without dereferencing it.
    std::shared_ptr<SshSession> session;
    EXPECT_EQ(error_string_of([&] { session = ssh_tunnel_establish(settings); }), "no error");
    EXPECT_TRUE(session && session->is_connected());
  }
}

TEST(SshTunnel, LoginFailuresNameTheirCause) {
  QUORVEL_REQUIRE_SSH_SERVER(server);
  struct Case {
    db::SshAuth auth;
    std::optional<std::string> password;
    std::optional<std::string> key_path;
    std::optional<std::string> passphrase;
    std::string error;
  };
  // A missing password gives the same message as a wrong one, and a key path made only of blanks
  // counts as no path. The reader's own reason is appended to the key file errors, while a
  // readable key that the server turns down gets a separate message.
  const std::vector<Case> cases{
      {db::SshAuth::kPassword, "wrong", std::nullopt, std::nullopt,
       "SSH tunnel: The SSH server rejected the username or password"},
      {db::SshAuth::kPassword, std::nullopt, std::nullopt, std::nullopt,
       "SSH tunnel: The SSH server rejected the username or password"},
      {db::SshAuth::kKey, std::nullopt, " \t ", std::nullopt, "SSH tunnel: Choose the private key file"},
      {db::SshAuth::kKey, std::nullopt, std::nullopt, std::nullopt, "SSH tunnel: Choose the private key file"},
      {db::SshAuth::kKey, std::nullopt, server.key_encrypted, std::nullopt,
       "SSH tunnel: Could not read the private key (wrong passphrase or unsupported format): the key is "
       "encrypted and no passphrase is stored for it"},
      {db::SshAuth::kKey, std::nullopt, server.ppk_rsa_v3_encrypted, "wrong",
       "SSH tunnel: Could not read the private key (wrong passphrase or unsupported format): the passphrase "
       "does not decrypt the PuTTY key"},
      // A valid key that is not authorised for the user.
      {db::SshAuth::kKey, std::nullopt, server.alt_host_key, std::nullopt,
       "SSH tunnel: The SSH server rejected the key for this user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    TunnelSettings settings = password_settings(server, 1);
    settings.auth = c.auth;
    // Overwrites the valid password from password_settings, also with nothing, so that a key case
    // cannot succeed by way of the password.
    settings.ssh_password = c.password;
    settings.key_path = c.key_path;
    settings.ssh_passphrase = c.passphrase;
    EXPECT_EQ(error_string_of([&] { ssh_tunnel_establish(settings); }), c.error);
  }
}

TEST(SshTunnel, ParallelConnectionsShareOneSession) {
  QUORVEL_REQUIRE_SSH_SERVER(server);
  quorvel::testing::EchoServer echo;
  const auto tunnel = start_ssh_tunnel(password_settings(server, echo.port()));
  // All five are open at once before any of them finishes.
  std::vector<int> connections;
  for (int i = 0; i < 5; ++i) connections.push_back(connect_loopback(tunnel->local_port()));
  std::vector<std::future<std::string>> results;
  for (int i = 0; i < 5; ++i) {
    results.push_back(std::async(std::launch::async, [fd = connections[i], i] {
      // Each connection sends its own letter and its own length, from 20000 times 'a' to 20004
      // times 'e', so bytes delivered to the wrong channel cannot go unnoticed. The descriptor and
      // index are captured by value because the loop variable changes while the task runs.
      return send_and_read_all(fd, std::string(20000 + i, static_cast<char>('a' + i)));
    }));
  }
  for (int i = 0; i < 5; ++i) {
    // get() waits for the worker, so the descriptor is closed only after its task has finished
    // with it.
    EXPECT_EQ(results[i].get(), std::string(20000 + i, static_cast<char>('a' + i)));
    ::close(connections[i]);
  }
  EXPECT_EQ(tunnel->sessions_established_for_test(), 1u);
}

// A refusal answers one channel request: the session carries the next
// connection, and nothing logs in again (sshd ends a session whose client
// closes a channel that was never opened).
TEST(SshTunnel, ARefusedForwardKeepsTheSessionForTheNextConnection) {
  QUORVEL_REQUIRE_SSH_SERVER(server);
  // Drops the four characters of ".pub" to get from the public key's path to the private key that
  // sshd must load. Using the main server's key keeps the pin from password_settings valid.
  const std::string host_key = server.host_key_pub.substr(0, server.host_key_pub.size() - 4);
  struct Case {
    std::string why;
    bool permitted;  // false: PermitOpen names only another port
    std::string server_reason;
  };
  for (const Case& c : std::vector<Case>{{"nothing listens on the target port", true, "Connection refused"},
                                         {"PermitOpen names another port", false, "open failed"}}) {
    SCOPED_TRACE(c.why);
    quorvel::testing::TempDir dir;
    // Bound but not yet listening: connections to it are refused until the
    // echo server takes it over.
    const int target = quorvel::testing::bind_loopback();
    ASSERT_GE(target, 0);
    const std::uint16_t target_port = quorvel::testing::port_of(target);
    std::vector<std::string> sshd_settings;
    // Permits only the neighbouring port, so the server itself denies the target. That refusal
    // stays in force even after something listens there.
    if (!c.permitted) sshd_settings.push_back(fmt::format("PermitOpen 127.0.0.1:{}", target_port + 1));
    quorvel::testing::ChildSshd sshd(server, dir.path(), host_key, 0, sshd_settings);
    ASSERT_TRUE(sshd.running());
    TunnelSettings settings = password_settings(server, target_port);
    settings.ssh_port = sshd.port();
    // Starting succeeds although the target cannot be reached: the forward is requested for a
    // connection, not when the tunnel opens.
    const auto tunnel = start_ssh_tunnel(settings);

    // The local side accepts the connection before the server's answer is known, so the client
    // sees an immediate end of data and the cause has to be fetched from last_error().
    EXPECT_EQ(echo_through(*tunnel, "refused"), "");
    const std::optional<core::AppError> error = tunnel->last_error();
    ASSERT_TRUE(error);
    const std::string text = core::app_error_to_string(*error);
    EXPECT_TRUE(text.starts_with(fmt::format(
        "SSH tunnel: The SSH server refused to forward to 127.0.0.1:{} (Channel opening failure: ", target_port)))
        << text;
    // The server's own reason stands in brackets ahead of the advice, for example "Connection
    // refused). Check that it allows".
    EXPECT_TRUE(text.ends_with(fmt::format("{}). Check that it allows TCP forwarding (AllowTcpForwarding) and can "
                                           "reach that host.",
                                           c.server_reason)))
        << text;

    // Takes over the bound socket, so the same port now accepts connections and the existing
    // tunnel can be tried again without new settings.
    quorvel::testing::EchoServer echo(target);
    EXPECT_EQ(echo_through(*tunnel, "next"), c.permitted ? "next" : "");
    // The session count alone would miss a login made by other means, so the server's log is
    // consulted as well. Its third check looks for the complaint sshd writes when a client closes
    // a channel it never had.
    EXPECT_EQ(tunnel->sessions_established_for_test(), 1u);
    EXPECT_EQ(quorvel::testing::accepted_logins(sshd.log_path()), 1);
    EXPECT_EQ(quorvel::testing::sshd_log_lines(sshd.log_path(), "nonexistent channel"), 0);
  }
}

TEST(SshTunnel, ReconnectsOnceAfterTheServerRestarts) {
  QUORVEL_REQUIRE_SSH_SERVER(server);
  quorvel::testing::TempDir dir;
  quorvel::testing::EchoServer echo;
  const std::string host_key = server.host_key_pub.substr(0, server.host_key_pub.size() - 4);
  // Uses the pinned host key, so the restarted server passes the same check and the reconnect
  // needs no new confirmation.
  quorvel::testing::ChildSshd sshd(server, dir.path(), host_key);
  ASSERT_TRUE(sshd.running());
  TunnelSettings settings = password_settings(server, echo.port());
  settings.ssh_port = sshd.port();
  const auto tunnel = start_ssh_tunnel(settings);
  // Proves that the first session carries traffic before it is cut off.
  EXPECT_EQ(echo_through(*tunnel, "before"), "before");

  // The tunnel object and its settings stay the same across the restart, so the new server has to
  // come back on the same port.
  sshd.stop();
  sshd.start();
  ASSERT_TRUE(sshd.running());
  EXPECT_EQ(echo_through(*tunnel, "after"), "after");
  // The first connection after the restart finds the session dead and logs in once more, which
  // makes two. The next connection must reuse that second session, so the count stays at two
  // below.
  EXPECT_EQ(tunnel->sessions_established_for_test(), 2u);
  EXPECT_EQ(echo_through(*tunnel, "again"), "again");
  EXPECT_EQ(tunnel->sessions_established_for_test(), 2u);
}

TEST(SshTunnel, AServerThatNeverAnswersTimesOut) {
  QUORVEL_REQUIRE_SSH_SERVER(server);
  // Covers silence at two stages: before the server identifies itself, and after its
  // identification line, when the client waits for the key exchange. Both must end in the same
  // message.
  for (const std::string greeting : {"", "SSH-2.0-OpenSSH_9.2\r\n"}) {
    SCOPED_TRACE(greeting.empty() ? "silent" : "silent after its identification line");
    quorvel::testing::SilentServer silent(greeting);
    TunnelSettings settings = password_settings(server, 1);
    settings.ssh_port = silent.port();
    settings.connect_timeout = std::chrono::seconds(1);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(error_string_of([&] { start_ssh_tunnel(settings); }),
              fmt::format("SSH tunnel: Timed out reaching the SSH server 127.0.0.1:{}", silent.port()));
    // The limit is well above the configured second to allow for a slow machine, yet low enough to
    // catch a wait that ignores the timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  }
}

TEST(SshTunnel, AServerThatStopsAnsweringDuringLoginTimesOut) {
  QUORVEL_REQUIRE_SSH_SERVER(server);
  quorvel::testing::TempDir dir;
  const std::string host_key = server.host_key_pub.substr(0, server.host_key_pub.size() - 4);
  quorvel::testing::ChildSshd sshd(server, dir.path(), host_key);
  ASSERT_TRUE(sshd.running());
  // The key is read from a pipe, after the key exchange: while the reader
  // waits, the server's connection is frozen, so login meets a silent server.
  const auto fifo = dir.path() / "key";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  TunnelSettings settings = password_settings(server, 1);
  settings.ssh_port = sshd.port();
  settings.auth = db::SshAuth::kKey;
  settings.key_path = fifo.string();
  settings.connect_timeout = std::chrono::seconds(2);
  const auto started = std::chrono::steady_clock::now();
  // Runs on another thread because reading the key blocks until this thread writes it. The
  // references it captures stay valid, since the result is awaited before the test ends.
  auto result = std::async(std::launch::async, [&] { return error_string_of([&] { ssh_tunnel_establish(settings); }); });
  std::ifstream key_file(server.key_ed25519);
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  const std::string key((std::istreambuf_iterator<char>(key_file)), std::istreambuf_iterator<char>());
  {
    // Opening a FIFO for writing waits until the other side opens it for reading, so the key
    // exchange is over once this line completes. The connection is frozen before any key bytes are
    // sent; the other order could let the login finish first. Leaving the block closes the FIFO
    // and gives the reader its end of file.
    std::ofstream writer(fifo);  // opens once the establishment reads the key
    sshd.pause_connections();
    writer << key;
  }
  EXPECT_EQ(result.get(), fmt::format("SSH tunnel: Timed out reaching the SSH server 127.0.0.1:{}", sshd.port()));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6));
}

TEST(SshTunnel, UnreachableServerIsReportedWithTheReason) {
  QUORVEL_REQUIRE_SSH_SERVER(server);
  // Listens briefly to obtain a free port number and then closes it, so a connection to that port
  // is refused at once instead of timing out.
  const int probe = quorvel::testing::listen_loopback();
  const std::uint16_t closed_port = quorvel::testing::port_of(probe);
  ::close(probe);
  TunnelSettings settings = password_settings(server, 1);
  settings.ssh_port = closed_port;
  EXPECT_EQ(error_string_of([&] { start_ssh_tunnel(settings); }),
            fmt::format("SSH tunnel: Could not reach the SSH server 127.0.0.1:{}: Connection refused", closed_port));
}

// Counts the entries of /proc/self/fd, which exists on Linux. Listing the directory opens a
// descriptor too, but each call includes it, so two counts can be compared.
std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                std::filesystem::directory_iterator()));
}

TEST(SshTunnel, ClosingASessionOrTunnelLeavesNoDescriptorOpen) {
  QUORVEL_REQUIRE_SSH_SERVER(server);
  quorvel::testing::EchoServer echo;
  const TunnelSettings settings = password_settings(server, echo.port());
  // Taken after the echo server has started, so its listening socket is part of both counts.
  const std::size_t before = open_descriptors();
  // The returned sessions are discarded at once, so each one must close its socket when its last
  // owner goes away.
  for (int i = 0; i < 2; ++i) ssh_tunnel_establish(settings);
  {
    const auto tunnel = start_ssh_tunnel(settings);
    EXPECT_EQ(echo_through(*tunnel, "x"), "x");
  }
  // A rejected login leaves through an exception, and that path must release its socket as well.
  // The settings are copied because the shared ones are const.
  EXPECT_EQ(error_string_of([&] {
              TunnelSettings wrong = settings;
              wrong.ssh_password = "wrong";
              ssh_tunnel_establish(wrong);
            }),
            "SSH tunnel: The SSH server rejected the username or password");
  EXPECT_EQ(open_descriptors(), before);
}

TEST(OpenThroughSshTunnel, PointsTheEngineAtTheLocalEndOfTheTunnel) {
  QUORVEL_REQUIRE_SSH_SERVER(server);
  quorvel::testing::EchoServer echo;
  const db::SshConfig ssh{.host = server.host, .port = server.port, .username = server.user};
  const ResolvedSecrets secrets{.ssh_password = server.password,
                                .pinned_fingerprint = quorvel::testing::ssh_keygen_fingerprint(server.host_key_pub)};
  // The callback receives the tunnel's local address in place of the database's, and whatever it
  // returns becomes opened.handle. Here that is the echoed text, which shows that traffic already
  // flows while the callback runs.
  auto opened = open_through_ssh_tunnel(ssh, "127.0.0.1", echo.port(), 30, secrets,
                                        [](const std::string& host, std::uint16_t port) {
                                          EXPECT_EQ(host, "127.0.0.1");
                                          const int fd = connect_loopback(port);
                                          std::string answer = send_and_read_all(fd, "SELECT 1");
                                          ::close(fd);
                                          return answer;
                                        });
  EXPECT_EQ(opened.handle, "SELECT 1");
  // Read before the reset, because the tunnel can no longer be asked for its port afterwards.
  const std::uint16_t port = opened.tunnel->local_port();
  opened.tunnel.reset();
  // Once the tunnel is dropped its port refuses connections.
  EXPECT_EQ(connect_loopback(port), -1);
  // Depends on errno from the failed connect just above, so no other call should be put between
  // the two checks.
  EXPECT_EQ(errno, ECONNREFUSED);
}

TEST(OpenThroughSshTunnel, ARefusedForwardReplacesTheEngineError) {
  QUORVEL_REQUIRE_SSH_SERVER(server);
  const int probe = quorvel::testing::listen_loopback();
  const std::uint16_t closed_port = quorvel::testing::port_of(probe);
  ::close(probe);
  const db::SshConfig ssh{.host = server.host, .port = server.port, .username = server.user};
  const ResolvedSecrets secrets{.ssh_password = server.password,
                                .pinned_fingerprint = quorvel::testing::ssh_keygen_fingerprint(server.host_key_pub)};
  const std::string error = error_string_of([&] {
    open_through_ssh_tunnel(ssh, "127.0.0.1", closed_port, 30, secrets, [](const std::string&, std::uint16_t port) {
      const int fd = connect_loopback(port);
      const std::string answer = send_and_read_all(fd, "hello");
      ::close(fd);
      // Plays an engine that only notices a dropped connection. Its vague message must give way to
      // the refusal the tunnel recorded, which names the target and the likely setting.
      if (answer.empty()) throw core::AppError::connection("server closed the connection unexpectedly");
      return answer;
    });
  });
  EXPECT_TRUE(error.starts_with(
      fmt::format("SSH tunnel: The SSH server refused to forward to 127.0.0.1:{} (Channel opening failure: ", closed_port)))
      << error;
  EXPECT_TRUE(error.ends_with("Check that it allows TCP forwarding (AllowTcpForwarding) and can reach that host."))
      << error;
}

TEST(OpenThroughSshTunnel, WithoutARecordedErrorTheEngineErrorStands) {
  QUORVEL_REQUIRE_SSH_SERVER(server);
  quorvel::testing::EchoServer echo;
  const db::SshConfig ssh{.host = server.host, .port = server.port, .username = server.user};
  const ResolvedSecrets secrets{.ssh_password = server.password,
                                .pinned_fingerprint = quorvel::testing::ssh_keygen_fingerprint(server.host_key_pub)};
  EXPECT_EQ(error_string_of([&] {
              open_through_ssh_tunnel(ssh, "127.0.0.1", echo.port(), 30, secrets,
                                      [](const std::string&, std::uint16_t) -> int {
                                        // The callback never uses the port, so the tunnel has no
                                        // error of its own to put in place of this one. The
                                        // explicit int return type is needed because a lambda that
                                        // only throws would be deduced as returning void.
                                        throw core::AppError::connection("password authentication failed");
                                      });
            }),
            "Connection error: password authentication failed");
}

}  // namespace
}  // namespace quorvel::db
