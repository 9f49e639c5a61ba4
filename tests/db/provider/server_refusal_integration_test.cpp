// The real PostgreSQL and MariaDB servers' refusals for want of rights reach
// the decision with the code the driver read (42501; 1142 and 1227), through
// the statement frame that quotes the statement; a failure whose text holds
// those digits but whose code says "no such table" is no refusal.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "core/app_error.hpp"
#include "db/mysql/mysql_provider.hpp"
#include "db/postgres/postgres_provider.hpp"
#include "db/provider/live_connection.hpp"
#include "db/provider/server_refusal.hpp"
#include "support/db_servers.hpp"

namespace quorvel::db {
// Named after the file: a unity build compiles the program's test files
// together, where helpers of the same name would collide.
namespace server_refusal_integration_test {

std::string refusal_suffix() {
  static std::atomic<int> counter{0};
  return std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

// The error `sql` fails with on `connection`.
core::AppError refusal_of(LiveConnection& connection, const std::string& sql) {
  try {
    query_sql(connection, sql, 20);
  } catch (const core::AppError& error) {
    return error;
  }
  ADD_FAILURE() << "ran: " << sql;
  return core::AppError::query("");
}

TEST(RightsRefusalOnServers, PostgresInsufficientPrivilegeAgainstAMissingTable) {
  QUORVEL_REQUIRE_POSTGRES(server);
  const std::string login = "refusal_low_" + refusal_suffix();
  const std::string table = "refusal_t_" + refusal_suffix();
  LiveConnection admin;
  admin.provider = open_postgres(server.record, server.password);
  query_sql(admin, "CREATE ROLE " + login + " LOGIN PASSWORD 'pw-" + login + "'; CREATE TABLE " + table + " (id int)",
            20);
  ConnectionTarget record = server.record;
  record.username = login;
  LiveConnection low;
  low.provider = open_postgres(record, "pw-" + login);

  const core::AppError refused = refusal_of(low, "SELECT * FROM " + table);
  EXPECT_EQ(refused.server_code().state, "42501");
  EXPECT_TRUE(is_rights_refusal(low.provider, refused)) << refused.display();
  const core::AppError missing = refusal_of(admin, "SELECT * FROM t42501_" + refusal_suffix());
  EXPECT_NE(missing.display().find("42501"), std::string::npos);
  EXPECT_EQ(missing.server_code().state, "42P01");
  EXPECT_FALSE(is_rights_refusal(admin.provider, missing)) << missing.display();

  low = {};
  query_sql(admin, "DROP TABLE " + table + "; DROP ROLE " + login, 20);
}

TEST(RightsRefusalOnServers, MariaDbDeniedTableAndGlobalPrivilegeAgainstAMissingTable) {
  QUORVEL_REQUIRE_MARIADB(server);
  const std::string login = "refusal_low_" + refusal_suffix();
  const std::string table = "refusal_t_" + refusal_suffix();
  LiveConnection admin;
  admin.provider = open_mysql(server.record, server.password);
  query_sql(admin, "CREATE TABLE " + table + " (id int)", 20);
  for (const char* host : {"127.0.0.1", "localhost"}) {
    query_sql(admin, "CREATE USER '" + login + "'@'" + host + "' IDENTIFIED BY 'pw-" + login + "'", 20);
    query_sql(admin, "GRANT USAGE ON *.* TO '" + login + "'@'" + host + "'", 20);
  }
  ConnectionTarget record = server.record;
  record.username = login;
  record.database = "";
  LiveConnection low;
  low.provider = open_mysql(record, "pw-" + login);

  const core::AppError table_refused = refusal_of(low, "SELECT * FROM " + server.record.database + "." + table);
  EXPECT_EQ(table_refused.server_code().number, 1142);
  EXPECT_TRUE(is_rights_refusal(low.provider, table_refused)) << table_refused.display();
  const core::AppError global_refused = refusal_of(low, "SET GLOBAL max_connections = 151");
  EXPECT_EQ(global_refused.server_code().number, 1227);
  EXPECT_TRUE(is_rights_refusal(low.provider, global_refused)) << global_refused.display();
  const core::AppError missing = refusal_of(admin, "SELECT * FROM t1142_" + refusal_suffix());
  EXPECT_NE(missing.display().find("1142"), std::string::npos);
  EXPECT_EQ(missing.server_code().number, 1146);
  EXPECT_FALSE(is_rights_refusal(admin.provider, missing)) << missing.display();

  low = {};
  for (const char* host : {"127.0.0.1", "localhost"}) {
    query_sql(admin, "DROP USER '" + login + "'@'" + host + "'", 20);
  }
  query_sql(admin, "DROP TABLE " + table, 20);
}

}  // namespace server_refusal_integration_test
}  // namespace quorvel::db
