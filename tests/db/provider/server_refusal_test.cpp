// A refusal for want of rights is told by the code the server gave, on each
// engine's own codes: SQL Server's and Oracle's through their fake clients
// and the real client code above them, PostgreSQL's and MariaDB's as their
// drivers set them (the integration test beside this one runs those on the
// real servers). A message that quotes the same digits under another code is
// no refusal, and the code never changes the text shown.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/app_error.hpp"
#include "db/connection/connection_target.hpp"
#include "db/oracle/oracle_provider.hpp"
#include "db/provider/live_connection.hpp"
#include "db/provider/server_refusal.hpp"
#include "db/sqlserver/sqlserver_provider.hpp"
#include "fakes/fake_oracle.hpp"
#include "fakes/fake_sqlserver.hpp"

namespace quorvel::db {
// Named after the file: a unity build compiles the program's test files
// together, where helpers of the same name would collide.
namespace server_refusal_test {

struct Case {
  std::string message;
  std::optional<std::int64_t> code;
  bool rights_refusal;
};

// The error `query_sql` throws for `sql` on `connection`.
core::AppError failure_of(LiveConnection& connection, const std::string& sql) {
  try {
    query_sql(connection, sql, 5);
  } catch (const core::AppError& error) {
    return error;
  }
  ADD_FAILURE() << "no failure";
  return core::AppError::query("");
}

TEST(RightsRefusal, SqlServerByTheNativeErrorNumber) {
  const auto server = std::make_shared<fakes::FakeSqlServer>();
  server->respond("SELECT @@VERSION", {.result_sets = {{.columns = {fakes::fake_column("", "nvarchar")},
                                                        .rows = {{fakes::text_cell("Microsoft SQL Server 2019")}}}}});
  LiveConnection connection;
  connection.provider = open_sqlserver_with(
      ConnectionTarget{.db_type = DbType::kSqlserver, .host = "h", .port = 1433, .username = "sa", .timeout_secs = 30},
      "secret", server);
  for (const Case& c : std::initializer_list<Case>{
           {"The SELECT permission was denied on the object 'orders', database 'shop', schema 'dbo'.", 229, true},
           {"CREATE TABLE permission denied in database 'shop'.", 262, true},
           {"The user does not have permission to perform this action.", 297, true},
           {"VIEW SERVER STATE permission was denied on object 'server', database 'master'.", 300, true},
           {"Invalid object name 't229'.", 208, false},
           {"Conversion failed when converting the varchar value '297' to data type int.", 245, false},
           {"permission denied", std::nullopt, false}}) {
    SCOPED_TRACE(c.message);
    server->respond("SELECT 1", {.error = c.message, .error_number = c.code});
    const core::AppError error = failure_of(connection, "SELECT 1");
    EXPECT_EQ(error.server_code(), (core::ServerCode{.state = "42000", .number = c.code}));
    EXPECT_EQ(is_rights_refusal(connection.provider, error), c.rights_refusal);
    server->respond("SELECT 1", {.error = c.message});
    EXPECT_EQ(error.display(), failure_of(connection, "SELECT 1").display());
  }
}

TEST(RightsRefusal, OracleByTheOraNumber) {
  const auto server = std::make_shared<fakes::FakeOracle>();
  server->respond("SELECT banner FROM v$version WHERE banner LIKE 'Oracle%'",
                  {.rows = {.columns = {"BANNER"}, .rows = {{fakes::ora_text("Oracle Database 19c Release 19.0")}}}});
  LiveConnection connection;
  connection.provider = open_oracle_with(
      ConnectionTarget{.db_type = DbType::kOracle, .host = "h", .port = 1521, .username = "hr", .timeout_secs = 30},
      "pw", server);
  for (const Case& c : std::initializer_list<Case>{
           {"ORA-01031: insufficient privileges", 1031, true},
           // Oracle answers a view the account may not see as missing.
           {"ORA-00942: table or view does not exist", 942, true},
           {"ORA-00904: \"C1031\": invalid identifier", 904, false},
           {"ORA-01476: divisor is equal to zero (1031)", 1476, false}}) {
    SCOPED_TRACE(c.message);
    server->respond("SELECT 1 FROM dual", {.error = c.message, .error_code = static_cast<int>(*c.code)});
    const core::AppError error = failure_of(connection, "SELECT 1 FROM dual");
    EXPECT_EQ(error.server_code().number, c.code);
    EXPECT_EQ(is_rights_refusal(connection.provider, error), c.rights_refusal);
  }
}

// The codes PostgreSQL's and MariaDB's drivers put on a failed statement,
// decided on their providers; the codes are not shared between engines.
TEST(RightsRefusal, PostgresBySqlstateAndMariaDbByErrorNumber) {
  struct CodeCase {
    DbProvider provider;
    std::string message;
    core::ServerCode code;
    bool rights_refusal;
  };
  for (const CodeCase& c : std::initializer_list<CodeCase>{
           {PostgresProvider{}, "permission denied for table orders", {.state = "42501"}, true},
           {PostgresProvider{}, "relation \"t42501\" does not exist", {.state = "42P01"}, false},
           {MySqlProvider{}, "SELECT command denied to user 'low'@'%' for table 'orders'", {.number = 1142}, true},
           {MySqlProvider{}, "Access denied; you need (at least one of) the SUPER privilege(s)", {.number = 1227},
            true},
           {MySqlProvider{}, "Table 'shop.t1142' doesn't exist", {.state = "42S02", .number = 1146}, false},
           {OracleProvider{}, "from SQL Server", {.number = 229}, false},
           {SqlServerProvider{}, "from Oracle", {.number = 1031}, false},
           {SqliteProvider{}, "no such table: t1142", {.number = 1}, false}}) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(is_rights_refusal(c.provider, core::AppError::query(c.message).with_server_code(c.code)),
              c.rights_refusal);
    // A refusal at login, or an error that carries no code, is none.
    EXPECT_FALSE(is_rights_refusal(c.provider, core::AppError::connection(c.message).with_server_code(c.code)));
    EXPECT_FALSE(is_rights_refusal(c.provider, core::AppError::query(c.message)));
  }
}

}  // namespace server_refusal_test
}  // namespace quorvel::db
