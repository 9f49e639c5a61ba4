// TLS on the real PostgreSQL and MariaDB test servers, whose certificates
// come from a throwaway authority that no system trusts: `require` encrypts
// without checking, `verify` trusts the system's store, or the authority
// that the driver's override variable names.

#include <gtest/gtest.h>

#include "core/app_error.hpp"
#include "core/runtime.hpp"
#include "db/provider/db_provider.hpp"
#include "db/provider/live_connection.hpp"
#include "support/db_servers.hpp"
#include "support/scoped_env.hpp"

namespace quorvel::db {
// Named after the file: a unity build compiles the program's test files
// together, where helpers of the same name would collide.
namespace tls_integration_test {

struct Engine {
  std::string prefix;
  DbType type = DbType::kPostgresql;
  const char* override_variable = "";
  std::string tls_in_use;  // one cell: 1 when the session is encrypted, else 0
  std::string refusal;     // the driver's words for an untrusted certificate
};

void PrintTo(const Engine& engine, std::ostream* out) { *out << engine.prefix; }

class Tls : public ::testing::TestWithParam<Engine> {
 protected:
  core::Runtime runtime;
};

TEST_P(Tls, RequireEncryptsAndVerifyTrustsOnlyAKnownAuthority) {
  const Engine& engine = GetParam();
  const auto server = quorvel::testing::test_db_server(engine.prefix, engine.type);
  const auto authority = quorvel::testing::env_text((engine.prefix + "_TLS_CA").c_str());
  if (!server || !authority) {
    if (quorvel::testing::db_servers_required()) FAIL() << engine.prefix << " variables are missing";
    GTEST_SKIP();
  }
  const quorvel::testing::ScopedEnv no_override(engine.override_variable, nullptr);
  const auto encrypted = [&](SslMode mode) {
    ConnectionTarget target = server->record;
    target.ssl_mode = mode;
    LiveConnection connection{.provider = engine_connect(target, server->password, runtime)};
    return query_sql(connection, engine.tls_in_use, 10).rows.at(0).at(0).text;
  };
  EXPECT_EQ(encrypted(SslMode::kDisable), "0");
  EXPECT_EQ(encrypted(SslMode::kRequire), "1");
  try {
    encrypted(SslMode::kVerify);
    ADD_FAILURE() << "a server signed by an unknown authority was trusted";
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.kind(), core::AppErrorKind::kConnection);
    EXPECT_NE(error.text().find(engine.refusal), std::string::npos) << error.text();
  }
  const quorvel::testing::ScopedEnv trusted(engine.override_variable, authority->c_str());
  EXPECT_EQ(encrypted(SslMode::kVerify), "1");
}

INSTANTIATE_TEST_SUITE_P(
    Servers, Tls,
    ::testing::Values(
        Engine{"QUORVEL_TEST_PG", DbType::kPostgresql, "PGSSLROOTCERT",
               "SELECT COUNT(*)::int FROM pg_stat_ssl WHERE pid = pg_backend_pid() AND ssl", "certificate verify failed"},
        Engine{"QUORVEL_TEST_MY", DbType::kMariadb, "QUORVEL_MYSQL_SSL_CA",
               "SELECT COUNT(*) FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = 'SSL_CIPHER' AND "
               "VARIABLE_VALUE <> ''",
               "self-signed certificate in certificate chain"}),
    [](const ::testing::TestParamInfo<Engine>& info) {
      return info.param.type == DbType::kPostgresql ? std::string("PostgreSQL") : std::string("MariaDB");
    });

}  // namespace tls_integration_test
}  // namespace quorvel::db
