// Connections through an SSH tunnel over the real binary's stdio transport:
// the host-key codes the front end answers, trusting a key, PostgreSQL and
// MariaDB queries through the tunnel, one SSH session for parallel queries,
// a reconnection after sshd restarts, the tunnel's own errors, and engine
// errors naming the database rather than the tunnel.

#include <gtest/gtest.h>

#include <set>

#include <fmt/format.h>

#include "core/json.hpp"
#include "support/ssh_test_support.hpp"
#include "support/db_servers.hpp"
#include "support/quorvel_process.hpp"
#include "support/temp_dir.hpp"

namespace quorvel {
namespace {

using testing::accepted_logins;
using testing::QuorvelProcess;
using testing::TestDbServer;
using testing::TestSshServer;

// The key file sshd.sh made for the test sshd, without its ".pub".
std::string private_host_key(const TestSshServer& server) {
  return server.host_key_pub.substr(0, server.host_key_pub.size() - 4);
}

// A host-key code ends at its first blank: test_connection appends the target.
std::string code_of(const std::string& error) { return error.substr(0, error.find(' ')); }

class SshConnection : public ::testing::Test {
 protected:
  // The connection input for `db` reached through the SSH server on
  // `ssh_port` with password login.
  static core::Json input_for(const TestDbServer& db, const TestSshServer& ssh, std::uint16_t ssh_port,
                              std::uint32_t timeout_secs = 10) {
    return core::Json{
        {"projectId", "p"},
        {"name", "through ssh"},
        {"dbType", db.record.db_type == db::DbType::kPostgresql ? "postgresql" : "mariadb"},
        {"host", db.record.host},
        {"port", db.record.port},
        {"username", db.record.username},
        {"password", db.password},
        {"database", db.record.database},
        {"sslMode", "disable"},
        {"pinned", false},
        {"timeoutSecs", timeout_secs},
        {"ssh",
         {{"enabled", true},
          {"host", ssh.host},
          {"port", ssh_port},
          {"username", ssh.user},
          {"auth", "password"},
          {"password", ssh.password}}}};
  }

  std::string save(const core::Json& input) {
    return app.ok("save_connection", core::Json{{"input", input}}.dump()).at("id").get<std::string>();
  }

  std::string connect_args(const std::string& id) { return core::Json{{"id", id}}.dump(); }

  std::string query_args(const std::string& id, const std::string& sql) {
    return core::Json{{"connectionId", id}, {"sql", sql}, {"onEvent", "__CHANNEL__:1"}}.dump();
  }

  void trust(std::uint16_t port, const std::string& fingerprint) {
    app.ok("trust_ssh_host", core::Json{{"host", "127.0.0.1"}, {"port", port}, {"fingerprint", fingerprint}}.dump());
  }

  testing::TempDir home;
  QuorvelProcess app{home.path()};
};

TEST_F(SshConnection, UnknownKeyIsAskedAboutThenTrustedAndQueriesRunThroughTheTunnel) {
  QUORVEL_REQUIRE_SSH_SERVER(ssh);
  QUORVEL_REQUIRE_POSTGRES(pg);
  QUORVEL_REQUIRE_MARIADB(my);
  const std::string fingerprint = testing::ssh_keygen_fingerprint(ssh.host_key_pub);
  ASSERT_TRUE(fingerprint.starts_with("SHA256:")) << fingerprint;
  const std::string unknown = fmt::format("SSH_HOST_UNKNOWN|127.0.0.1|{}|{}", ssh.port, fingerprint);

  const core::Json pg_input = input_for(pg, ssh, ssh.port);
  EXPECT_EQ(code_of(app.err("test_connection", core::Json{{"input", pg_input}}.dump())), unknown);
  const std::string pg_id = save(pg_input);
  EXPECT_EQ(app.err("connect", connect_args(pg_id)), unknown);

  trust(ssh.port, fingerprint);
  app.ok("test_connection", core::Json{{"input", pg_input}}.dump());
  EXPECT_EQ(app.ok("connect", connect_args(pg_id)).at("engine"), "postgresql");
  const core::Json pg_rows = app.ok("execute_query", query_args(pg_id, "SELECT 40 + 2 AS answer, current_user AS who"));
  EXPECT_EQ(pg_rows.at("rows"), core::Json::array({core::Json::array({42, pg.record.username})}));

  // The same SSH server, now trusted, carries a MariaDB connection too; its
  // password is read from the vault where save_connection put it.
  const std::string my_id = save(input_for(my, ssh, ssh.port));
  EXPECT_EQ(app.ok("connect", connect_args(my_id)).at("engine"), "mariadb");
  const core::Json my_rows = app.ok("execute_query", query_args(my_id, "SELECT 40 + 2 AS answer"));
  EXPECT_EQ(my_rows.at("rows"), core::Json::array({core::Json::array({42})}));
}

TEST_F(SshConnection, ParallelQueriesShareOneSessionAndTheNextQueryAfterARestartReconnects) {
  QUORVEL_REQUIRE_SSH_SERVER(ssh);
  QUORVEL_REQUIRE_POSTGRES(pg);
  testing::TempDir sshd_dir;
  testing::ChildSshd sshd(ssh, sshd_dir.path(), private_host_key(ssh));
  ASSERT_TRUE(sshd.running());
  trust(sshd.port(), testing::ssh_keygen_fingerprint(ssh.host_key_pub));
  const std::string id = save(input_for(pg, ssh, sshd.port()));
  app.ok("connect", connect_args(id));

  // Five runs in flight at once, each holding its own pooled connection for
  // a moment, so the pool opens several forwarded connections.
  std::vector<int> runs;
  for (int i = 0; i < 5; ++i) {
    runs.push_back(app.send_call("execute_query", query_args(id, "SELECT pg_backend_pid() FROM pg_sleep(1)")));
  }
  std::set<std::int64_t> backends;
  for (const int run : runs) {
    const testing::CallAnswer answer = app.answer(run, std::chrono::seconds(60));
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    backends.insert(answer.value.at("rows").at(0).at(0).get<std::int64_t>());
  }
  EXPECT_GT(backends.size(), 1u) << "the runs did not overlap";
  EXPECT_EQ(accepted_logins(sshd_dir.path() / "sshd.log"), 1);

  sshd.stop();
  sshd.start();
  ASSERT_TRUE(sshd.running());
  const core::Json after = app.ok("execute_query", query_args(id, "SELECT 7 AS seven"));
  EXPECT_EQ(after.at("rows"), core::Json::array({core::Json::array({7})}));
  EXPECT_EQ(accepted_logins(sshd_dir.path() / "sshd.log"), 2);
}

TEST_F(SshConnection, AReplacedHostKeyIsReportedWithBothFingerprints) {
  QUORVEL_REQUIRE_SSH_SERVER(ssh);
  QUORVEL_REQUIRE_POSTGRES(pg);
  testing::TempDir sshd_dir;
  std::uint16_t port = 0;
  {
    testing::ChildSshd sshd(ssh, sshd_dir.path(), private_host_key(ssh));
    ASSERT_TRUE(sshd.running());
    port = sshd.port();
  }
  const std::string pinned = testing::ssh_keygen_fingerprint(ssh.host_key_pub);
  const std::string presented = testing::ssh_keygen_fingerprint(ssh.alt_host_key);
  ASSERT_NE(pinned, presented);
  trust(port, pinned);
  const std::string id = save(input_for(pg, ssh, port));

  testing::ChildSshd replaced(ssh, sshd_dir.path(), ssh.alt_host_key, port);
  ASSERT_TRUE(replaced.running());
  const std::string changed = fmt::format("SSH_HOST_CHANGED|127.0.0.1|{}|{}|{}", port, presented, pinned);
  EXPECT_EQ(app.err("connect", connect_args(id)), changed);
  EXPECT_EQ(code_of(app.err("test_connection", core::Json{{"input", input_for(pg, ssh, port)}}.dump())), changed);
  EXPECT_EQ(accepted_logins(sshd_dir.path() / "sshd.log"), 0);
}

TEST_F(SshConnection, TheTunnelsOwnErrorsReachTheUser) {
  QUORVEL_REQUIRE_SSH_SERVER(ssh);
  QUORVEL_REQUIRE_POSTGRES(pg);

  // A listener that never sends its identification line: the time-out of 0
  // is raised to the SSH minimum of 5 seconds, which runs out while the
  // next case runs beside it.
  testing::SilentServer silent("");
  const std::string silent_id = save(input_for(pg, ssh, silent.port(), 0));
  const int silent_call = app.send_call("connect", connect_args(silent_id));

  // The database port behind the SSH server is closed: the forwarding's
  // refusal replaces the engine's connection error.
  trust(ssh.port, testing::ssh_keygen_fingerprint(ssh.host_key_pub));
  const int probe = testing::listen_loopback();
  const std::uint16_t closed_port = testing::port_of(probe);
  ::close(probe);
  TestDbServer closed = pg;
  closed.record.port = closed_port;
  const std::string closed_id = save(input_for(closed, ssh, ssh.port));
  const std::string refused = app.err("connect", connect_args(closed_id));
  EXPECT_TRUE(refused.starts_with(
      fmt::format("SSH tunnel: The SSH server refused to forward to {}:{} (", pg.record.host, closed_port)))
      << refused;

  const testing::CallAnswer timed_out = app.answer(silent_call);
  EXPECT_FALSE(timed_out.ok);
  EXPECT_EQ(timed_out.value, fmt::format("SSH tunnel: Timed out reaching the SSH server 127.0.0.1:{}", silent.port()));
}

// The engine is pointed at the tunnel's local end, but its error names the
// database as the connection does.
TEST_F(SshConnection, AWrongDatabasePasswordNamesTheDatabaseNotTheTunnel) {
  QUORVEL_REQUIRE_SSH_SERVER(ssh);
  QUORVEL_REQUIRE_POSTGRES(pg);
  trust(ssh.port, testing::ssh_keygen_fingerprint(ssh.host_key_pub));
  TestDbServer wrong_password = pg;
  wrong_password.password = "not the password";
  const std::string wrong_id = save(input_for(wrong_password, ssh, ssh.port));
  EXPECT_EQ(app.err("connect", connect_args(wrong_id)),
            fmt::format("Connection error: connection to server at \"{}\", port {} failed: FATAL:  password "
                        "authentication failed for user \"{}\"",
                        pg.record.host, pg.record.port, pg.record.username));
}

}  // namespace
}  // namespace quorvel
