// The server's cache of read-only connections: an open that hangs holds up
// only its own connection, an entry goes when its connection is unshared or
// deleted, and a changed password opens a fresh connection.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "support/db_servers.hpp"
#include "support/mcp_test_server.hpp"
#include "support/sqlite_rows.hpp"

namespace quorvel::mcp {
namespace {

using core::Json;

// How many descriptors of this process are open on `file`.
int open_descriptors_on(const std::filesystem::path& file) {
  // Counts every match, so a file opened twice by this process gives 2; zero means that no
  // descriptor on it is left.
  int count = 0;
  // Passing an error code keeps the opening of the directory and the reading of each link from
  // throwing.
  std::error_code error;
  // The links under /proc/self/fd show resolved paths, so a folder reached through a symbolic link
  // would never match unless it is resolved here first. The file must exist, since this overload
  // of canonical throws when it doesn't.
  const std::filesystem::path target = std::filesystem::canonical(file);
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    // A descriptor that has gone by the time its link is read yields an empty path, which can't
    // equal the target and so isn't counted.
    if (std::filesystem::read_symlink(entry.path(), error) == target) ++count;
  }
  return count;
}

// A loopback listener that takes connections and never says a word, as a
// database host behind a firewall that drops its answers would.
class MuteListener {
 public:
  // The address is zeroed, so the port asked for is 0 and the kernel picks a free one; getsockname
  // then fills in the port that was chosen.
  MuteListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // With a backlog the kernel completes the handshake by itself: a client's connect succeeds
    // even before accept is called, and the client then waits for bytes that never come.
    EXPECT_EQ(::listen(fd_, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~MuteListener() {
    if (accepted_ >= 0) ::close(accepted_);
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  // Waits for the first connection; false when none came within `wait`.
  bool await_connection(std::chrono::milliseconds wait) {
    // A listening socket polls as readable once a connection is waiting, so the accept below has
    // one to take.
    pollfd ready{fd_, POLLIN, 0};
    // Both a timeout (0) and a failed poll (-1) count as no connection.
    if (::poll(&ready, 1, static_cast<int>(wait.count())) != 1) return false;
    accepted_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    return accepted_ >= 0;
  }
  // Ends the connection taken, so that the client's open fails.
  void hang_up() {
    if (accepted_ >= 0) ::close(accepted_);
    // Resetting to -1 keeps a second call or the destructor from closing the same number again,
    // which might by then belong to another descriptor.
    accepted_ = -1;
  }

 private:
  int fd_ = -1;
  int accepted_ = -1;
  std::uint16_t port_ = 0;
};

// Each test starts with its own server and one saved SQLite connection, "Sales", which isn't
// shared yet: a test has to call share before the tools can use it.
class McpConnectionCache : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::sqlite_exec(file(), "CREATE TABLE t (x INTEGER)");
    // The id returned here is what sharing and deleting take, while tool calls name the connection
    // "Sales".
    sales = server.save_connection(
        db::ConnectionInput{.name = "Sales", .db_type = db::DbType::kSqlite, .database = file().string()});
  }
  std::filesystem::path file() { return server.harness.folder() / "cache.sqlite"; }

  testing::McpTestServer server;
  std::string sales;
};

// One thread asks for a connection whose open hangs while the main thread asks for "Sales"; the
// second answer has to come before the first open is ended.
TEST_F(McpConnectionCache, AnOpenThatHangsHoldsUpNoOtherConnection) {
  MuteListener mute;
  // The timeout of 120 seconds is well above the 20 seconds that the test waits for the
  // connection, so the open is still hanging when "Sales" is asked for.
  const std::string stuck = server.save_connection(db::ConnectionInput{.name = "Stuck",
                                                                       .db_type = db::DbType::kPostgresql,
                                                                       .host = "127.0.0.1",
                                                                       .port = mute.port(),
                                                                       .username = "nobody",
                                                                       .database = "none",
                                                                       .timeout_secs = 120},
                                                   "secret");
  server.share({sales, stuck});
  // Port and token are read before the thread starts, so that it uses these locals and not the
  // server object that the main thread is calling. They are captured by reference and outlive the
  // thread because of the join.
  const std::uint16_t port = server.port();
  const std::string token = server.token();
  std::thread opening([&] {
    const Json call = {{"jsonrpc", "2.0"},
                       {"id", 1},
                       {"method", "tools/call"},
                       {"params", {{"name", "list_schemas"}, {"arguments", {{"connection", "Stuck"}}}}}};
    testing::raw_http_exchange(port, testing::mcp_post_request(port, token, call.dump()), std::chrono::seconds(150));
  });
  // A connection arriving at the listener proves that the server is inside the hanging open;
  // asking for "Sales" earlier would prove nothing.
  const bool reached = mute.await_connection(std::chrono::seconds(20));
  std::string answered;
  if (reached) {
    // An exception must not leave the test here: destroying a thread that wasn't joined ends the
    // process. Its text becomes the answer, so the comparison below shows it.
    try {
      answered = server.tool("list_schemas", Json{{"connection", "Sales"}}).text;
    } catch (const std::exception& error) {
      answered = error.what();
    }
  }
  // Hanging up comes before the join, as the thread's request would otherwise last until a timeout
  // ends it.
  mute.hang_up();
  opening.join();
  // The fatal assertion waits until after the join, because it returns from the test at once.
  ASSERT_TRUE(reached);
  // SQLite calls the primary database of a connection "main".
  EXPECT_EQ(answered, R"({"schemas":["main"]})");
}

TEST_F(McpConnectionCache, UnsharingOrDeletingClosesTheCachedConnection) {
  server.share({sales});
  ASSERT_FALSE(server.tool("list_schemas", Json{{"connection", "Sales"}}).is_error);
  // Without a descriptor seen open here, the zero below would also hold for a server that had
  // cached nothing.
  ASSERT_GT(open_descriptors_on(file()), 0);
  server.harness.ok("mcp_set_connections", R"({"connectionIds":[]})");
  // Nothing waits before this count, so the connection must be closed by the time the command
  // returns.
  EXPECT_EQ(open_descriptors_on(file()), 0);

  // The list of shared connections was emptied above, so the connection is shared and opened again
  // before deletion is tried.
  server.share({sales});
  ASSERT_FALSE(server.tool("list_schemas", Json{{"connection", "Sales"}}).is_error);
  ASSERT_GT(open_descriptors_on(file()), 0);
  server.harness.ok("delete_connection", Json{{"id", sales}}.dump());
  EXPECT_EQ(open_descriptors_on(file()), 0);
}

TEST_F(McpConnectionCache, AChangedPasswordOpensAFreshConnection) {
  QUORVEL_REQUIRE_POSTGRES(pg);
  const std::string id = server.save_connection(testing::test_server_input(pg, "Warehouse"), pg.password);
  server.share({id});
  const Json arguments = {{"connection", "Warehouse"}};
  ASSERT_FALSE(server.tool("list_schemas", arguments).is_error);
  // Only the vault changes; the saved connection and the list of shared ones stay as they were, so
  // the next call itself has to notice the new password.
  server.harness.state().vault->set(id, pg.password + "-changed");
  // Reusing the connection opened with the old password would succeed, so a refusal shows that a
  // new one was tried.
  const auto refused = server.tool("list_schemas", arguments);
  EXPECT_TRUE(refused.is_error) << refused.text;
  EXPECT_NE(refused.text.find("password"), std::string::npos) << refused.text;
  // With the right password back the call works again: a refused open must not stay behind in the
  // cache.
  server.harness.state().vault->set(id, pg.password);
  EXPECT_FALSE(server.tool("list_schemas", arguments).is_error);
}

}  // namespace
}  // namespace quorvel::mcp
