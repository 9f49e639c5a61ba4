/*
 * Decides by example when a connection's password may stay after the connection has changed. Each
 * case applies one change to a copy of the same PostgreSQL connection, with TLS required and an
 * SSH tunnel, and compares the verdict on the pair. Server, engine and the tunnel's host, port and
 * user must stay the same; TLS may get stronger but not weaker.
 */
#include "sync/password_destination.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace quorvel::sync {
namespace {

TEST(PasswordDestination, KeptOnlyForTheSameServerEngineAndNoWeakerProtection) {
  // The tunnel must be present, as several changes below write through `r.ssh->`, which is
  // undefined on an empty optional. TLS starts in the middle, so it can move up to kVerify and
  // down to kDisable.
  const store::ConnectionRecord before{.db_type = db::DbType::kPostgresql,
                                       .host = "db1",
                                       .port = 5432,
                                       .ssl_mode = db::SslMode::kRequire,
                                       .ssh = db::SshConfig{.host = "jump", .port = 22, .username = "ops"}};
  struct Case {
    const char* name;
    std::function<void(store::ConnectionRecord&)> change;
    bool kept;
  };
  for (const Case& c : std::vector<Case>{
           {"nothing", [](store::ConnectionRecord&) {}, true},
           {"the name and database", [](store::ConnectionRecord& r) { r.name = "n"; r.database = "d"; }, true},
           {"TLS verified", [](store::ConnectionRecord& r) { r.ssl_mode = db::SslMode::kVerify; }, true},
           {"the tunnel's key", [](store::ConnectionRecord& r) { r.ssh->key_path = "/k"; }, true},
           {"TLS off", [](store::ConnectionRecord& r) { r.ssl_mode = db::SslMode::kDisable; }, false},
           {"the host", [](store::ConnectionRecord& r) { r.host = "db2"; }, false},
           {"the port", [](store::ConnectionRecord& r) { r.port = 5433; }, false},
           {"the engine", [](store::ConnectionRecord& r) { r.db_type = db::DbType::kMysql; }, false},
           {"no tunnel", [](store::ConnectionRecord& r) { r.ssh.reset(); }, false},
           {"the tunnel's host", [](store::ConnectionRecord& r) { r.ssh->host = "other"; }, false},
           {"the tunnel's port", [](store::ConnectionRecord& r) { r.ssh->port = 2222; }, false},
           {"the tunnel's user", [](store::ConnectionRecord& r) { r.ssh->username = "eve"; }, false},
       }) {
    SCOPED_TRACE(c.name);
    // A new copy for each case keeps the changes from adding up.
    store::ConnectionRecord after = before;
    c.change(after);
    EXPECT_EQ(password_destination_kept(before, after), c.kept);
  }
  // The opposite direction of the "no tunnel" case: the older record comes first.
  store::ConnectionRecord direct = before;
  direct.ssh.reset();
  EXPECT_FALSE(password_destination_kept(direct, before)) << "a tunnel added";
}

}  // namespace
}  // namespace quorvel::sync
