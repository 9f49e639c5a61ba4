// Database security over the real binary on the PostgreSQL and MariaDB test
// servers: principals previewed, created, inspected, revoked and dropped from
// a table of requests, with the server itself (and a second client signing in
// as the new account) as the judge; low-privilege accounts; refusals that
// never show a password; read-only and SQLite connections.

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <mysql.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/json.hpp"
#include "support/db_servers.hpp"
#include "support/quorvel_process.hpp"
#include "support/temp_dir.hpp"

namespace quorvel {
// Named after the file: a unity build compiles the program's test files
// together, where helpers of the same name would collide.
namespace security_commands_integration_test {

using core::Json;
using Rows = std::vector<std::vector<std::string>>;

// Joins the process id and a counter, so process 4711 gets 4711_0, then 4711_1. Tables and
// accounts live on shared servers, and the suffix keeps names from colliding between tests in one
// process and between processes running at the same time.
std::string unique_suffix() {
  static std::atomic<int> counter{0};
  return std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

// Runs `sql` on a fresh session signed in as `user`; throws
// std::runtime_error with the server's text when signing in or the
// statement fails.
Rows pg_rows_as(const testing::TestDbServer& server, const std::string& user, const std::string& password,
                const std::string& sql) {
  const std::string port = std::to_string(server.record.port);
  const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
  const char* values[] = {server.record.host.c_str(), port.c_str(), user.c_str(), password.c_str(),
                          server.record.database.c_str(), nullptr};
  // The last argument 0 makes libpq take dbname literally instead of expanding it as a connection
  // string. A failed sign-in still returns a connection object, which holds the error text and has
  // to be finished.
  PGconn* conn = PQconnectdbParams(keys, values, 0);
  if (PQstatus(conn) != CONNECTION_OK) {
    // The message belongs to the connection, so it is copied before PQfinish frees it.
    const std::string error = PQerrorMessage(conn);
    PQfinish(conn);
    throw std::runtime_error(error);
  }
  PGresult* result = PQexec(conn, sql.c_str());
  const ExecStatusType status = PQresultStatus(result);
  Rows rows;
  std::string error;
  // A statement without a result set, such as CREATE TABLE, ends as PGRES_COMMAND_OK with zero
  // tuples, so it returns empty Rows instead of throwing.
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    error = PQresultErrorMessage(result);
  } else {
    for (int r = 0; r < PQntuples(result); ++r) {
      rows.emplace_back();
      // PQgetvalue gives an empty string for SQL NULL, so NULL and '' look the same in Rows; the
      // MariaDB reader maps NULL the same way.
      for (int c = 0; c < PQnfields(result); ++c) rows.back().emplace_back(PQgetvalue(result, r, c));
    }
  }
  PQclear(result);
  PQfinish(conn);
  // Thrown only after the result and the connection are released, so a refused statement leaks
  // neither. Tests provoke such refusals on purpose.
  if (!error.empty()) throw std::runtime_error(error);
  return rows;
}

// The MariaDB counterpart of pg_rows_as, with the same contract: a fresh session for one
// statement, and std::runtime_error with the server's text on failure. No default database is
// selected, so the SQL passed in has to qualify its table names.
Rows my_rows_as(const testing::TestDbServer& server, const std::string& user, const std::string& password,
                const std::string& sql) {
  MYSQL* mysql = mysql_init(nullptr);
  std::string error;
  Rows rows;
  if (mysql_real_connect(mysql, server.record.host.c_str(), user.c_str(), password.c_str(), nullptr,
                         server.record.port, nullptr, 0) == nullptr ||
      mysql_real_query(mysql, sql.data(), sql.size()) != 0) {
    error = mysql_error(mysql);
  } else if (MYSQL_RES* result = mysql_store_result(mysql)) {
    const unsigned fields = mysql_num_fields(result);
    // Reached only when there is a result set; for DDL mysql_store_result returns null, the error
    // stays empty and the caller gets empty Rows.
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
      rows.emplace_back();
      for (unsigned c = 0; c < fields; ++c) rows.back().emplace_back(row[c] != nullptr ? row[c] : "");
    }
    mysql_free_result(result);
  }
  mysql_close(mysql);
  if (!error.empty()) throw std::runtime_error(error);
  return rows;
}

// One server the suite runs against. The prefix finds the server's settings, type picks the SQL
// dialect in the fixture, db_type is the spelling sent in a saved connection, and label becomes
// the ending of the test's name.
struct Engine {
  const char* prefix;
  db::DbType type;
  const char* db_type;
  const char* label;
};

// One principal of the table: the create request (without connectionId),
// the host the other commands name it by, its password (empty for a role)
// and what its details must show.
struct Principal {
  Json create{};
  // Has three meaningful states: null for PostgreSQL, where lookup() leaves the host out; "" for a
  // MariaDB role; "%" for a MariaDB login. server_shows_select() also chooses its grantee syntax
  // by it.
  Json host{};
  std::string password{};
  // Compared key by key against the details, so it is a subset: a field not listed here is not
  // checked.
  Json expected{};
  std::string name() const { return create.at("name").get<std::string>(); }
  bool login() const { return create.at("canLogin").get<bool>(); }
};

class SecurityCommands : public ::testing::TestWithParam<Engine> {
 protected:
  // FAIL and GTEST_SKIP both return from here at once, which leaves table empty. Missing server
  // settings skip the test unless the environment declares the servers required.
  void SetUp() override {
    const auto found = testing::test_db_server(GetParam().prefix, GetParam().type);
    if (!found) {
      if (testing::db_servers_required()) FAIL() << GetParam().prefix << " variables are missing";
      GTEST_SKIP() << "no test server";
    }
    server = *found;
    table = "sec_t_" + unique_suffix();
    admin(postgres() ? "CREATE TABLE public." + table + " (id int)" : "CREATE TABLE quorvel_test." + table + " (id int)");
  }
  void TearDown() override {
    // TearDown runs even after SetUp skipped or failed, so an empty name means there is nothing to
    // drop. IF EXISTS covers a CREATE TABLE that was itself refused after the name had been set.
    if (!table.empty()) admin("DROP TABLE IF EXISTS " + qualified_table());
  }

  bool postgres() const { return GetParam().type == db::DbType::kPostgresql; }
  std::string qualified_table() const { return (postgres() ? "public." : "quorvel_test.") + table; }
  Rows admin(const std::string& sql) { return as(server.record.username, server.password, sql); }
  Rows as(const std::string& user, const std::string& password, const std::string& sql) {
    return postgres() ? pg_rows_as(server, user, password, sql) : my_rows_as(server, user, password, sql);
  }
  // True needs both a successful sign-in and the SELECT right. False covers a refusal at either
  // step, because both arrive as the same exception type.
  bool can_read_table(const std::string& user, const std::string& password) {
    try {
      as(user, password, "SELECT count(*) FROM " + qualified_table());
      return true;
    } catch (const std::runtime_error&) {
      return false;
    }
  }
  // What the server itself says about the principal's SELECT on the table.
  bool server_shows_select(const Principal& principal) {
    // has_table_privilege also counts rights inherited through role membership, so a login shows
    // SELECT as long as a role it belongs to holds it.
    if (postgres()) {
      return admin("SELECT has_table_privilege('" + principal.name() + "', '" + qualified_table() + "', 'SELECT')") ==
             Rows{{"t"}};
    }
    // MariaDB names a role without a host, as `name`, but an account as 'name'@'%'.
    const std::string grantee = principal.host == "" ? "`" + principal.name() + "`"
                                                     : "'" + principal.name() + "'@'%'";
    for (const auto& row : admin("SHOW GRANTS FOR " + grantee)) {
      // Matches a grant of SELECT alone. If a MariaDB principal were also given INSERT, the server
      // would list both privileges before ON and this text would no longer be found.
      if (row.at(0).find("GRANT SELECT ON `quorvel_test`.`" + table + "`") != std::string::npos) return true;
    }
    return false;
  }
  bool exists_on_server(const std::string& name) {
    return admin(postgres() ? "SELECT count(*) FROM pg_roles WHERE rolname = '" + name + "'"
                            : "SELECT count(*) FROM mysql.user WHERE User = '" + name + "'") != Rows{{"0"}};
  }

  // Saves and opens a connection of the test server; returns its id.
  std::string connect(bool read_only = false, const std::string& user = "", const std::string& password = "") {
    // An empty user means the server's administrator with its own password; the password argument
    // counts only together with a user.
    const Json input{{"projectId", "p"},
                     {"name", "n"},
                     {"dbType", GetParam().db_type},
                     {"host", server.record.host},
                     {"port", server.record.port},
                     {"username", user.empty() ? server.record.username : user},
                     {"password", user.empty() ? server.password : password},
                     {"database", server.record.database},
                     {"sslMode", "disable"},
                     {"pinned", false},
                     {"timeoutSecs", 30},
                     {"readOnly", read_only}};
    const std::string id = app.ok("save_connection", Json{{"input", input}}.dump()).at("id").get<std::string>();
    app.ok("connect", Json{{"id", id}}.dump());
    return id;
  }
  // Takes the body by value, so adding connectionId leaves the caller's JSON untouched and the
  // same create request can serve both preview and apply.
  static std::string request(const std::string& id, Json body) {
    body["connectionId"] = id;
    return Json{{"request", body}}.dump();
  }
  static Json lookup(const Principal& principal) {
    Json body{{"name", principal.name()}};
    if (!principal.host.is_null()) body["host"] = principal.host;
    return body;
  }
  Json grant_object() const { return postgres() ? "public." + table : "quorvel_test." + table; }

  // A login with limits and a grant, member of a role that holds grants of
  // its own; on MariaDB the role is a plain role name.
  std::vector<Principal> table_of_principals() {
    const std::string suffix = unique_suffix();
    const std::string role = "sec_role_" + suffix;
    const std::string login = "sec_login_" + suffix;
    // Holds a quote, a space, a semicolon, an at sign and a backslash, so a mistake in quoting it
    // as an SQL literal breaks the statement or the later sign-in. With suffix 4711_1 it is
    // Pw'4711_1 x;@\z.
    const std::string password = "Pw'" + suffix + " x;@\\z";
    Principal role_principal;
    Principal login_principal;
    if (postgres()) {
      // The privileges are sent as SELECT, INSERT but expected as INSERT, SELECT, and JSON arrays
      // compare in order. canCreateDb, connectionLimit and validUntil are not sent, so their
      // expected values pin the defaults; -1 is PostgreSQL's value for no connection limit.
      role_principal = {.create = {{"name", role}, {"canLogin", false}, {"canCreateRole", true},
                                   {"memberOfRoles", Json::array()},
                                   {"grants", {{{"object", grant_object()}, {"privileges", {"SELECT", "INSERT"}}}}}},
                        .host = nullptr,
                        .password = "",
                        .expected = {{"principal", {{"name", role}, {"host", nullptr}, {"kind", "role"},
                                                    {"canLogin", false}, {"isSuperuser", false}}},
                                     {"canCreateRole", true}, {"canCreateDb", false}, {"connectionLimit", -1},
                                     {"validUntil", nullptr}, {"memberOfRoles", Json::array()},
                                     {"grants", {{{"object", grant_object()}, {"privileges", {"INSERT", "SELECT"}}}}}}};
      login_principal = {.create = {{"name", login}, {"canLogin", true}, {"password", password},
                                    {"connectionLimit", 4}, {"canCreateDb", true}, {"memberOfRoles", {role}},
                                    {"grants", {{{"object", grant_object()}, {"privileges", {"SELECT"}}}}}},
                         .host = nullptr,
                         .password = password,
                         .expected = {{"principal", {{"name", login}, {"host", nullptr}, {"kind", "user"},
                                                     {"canLogin", true}, {"isSuperuser", false}}},
                                      {"canCreateDb", true}, {"connectionLimit", 4}, {"memberOfRoles", {role}},
                                      {"grants", {{{"object", grant_object()}, {"privileges", {"SELECT"}}}}}}};
    } else {
      role_principal = {.create = {{"name", role}, {"canLogin", false}, {"memberOfRoles", Json::array()},
                                   {"grants", {{{"object", grant_object()}, {"privileges", {"SELECT"}}}}}},
                        .host = "",
                        .password = "",
                        .expected = {{"principal", {{"name", role}, {"host", ""}, {"kind", "role"},
                                                    {"canLogin", false}, {"isSuperuser", false}}},
                                     {"memberOfRoles", Json::array()},
                                     {"grants", {{{"object", grant_object()}, {"privileges", {"SELECT"}}}}}}};
      // No host is sent although "%" is expected, so this also pins the default host. In the same
      // way maxConnections and sslType are left out and must come back as 0 and null.
      login_principal = {.create = {{"name", login}, {"canLogin", true}, {"password", password},
                                    {"maxQuestions", 100}, {"maxUserConnections", 3}, {"memberOfRoles", {role}},
                                    {"grants", {{{"object", grant_object()}, {"privileges", {"SELECT"}}}}}},
                         .host = "%",
                         .password = password,
                         .expected = {{"principal", {{"name", login}, {"host", "%"}, {"kind", "user"},
                                                     {"canLogin", true}, {"isSuperuser", false}}},
                                      {"maxQuestions", 100}, {"maxUserConnections", 3}, {"maxConnections", 0},
                                      {"sslType", nullptr}, {"memberOfRoles", {role}},
                                      {"grants", {{{"object", grant_object()}, {"privileges", {"SELECT"}}}}}}};
    }
    // The role comes first because creating the login makes it a member of that role, which must
    // exist by then. The revoke and drop loops depend on this order too.
    return {role_principal, login_principal};
  }

  testing::TestDbServer server;
  std::string table;
  testing::TempDir home;
  // Declared after home because it is built from home's path; members are destroyed in reverse
  // order, so the process object goes before its directory.
  testing::QuorvelProcess app{home.path()};
};

// Each step previews the statements, applies them and then asks the server directly, so an answer
// from the program that does not match the server's state fails the test.
TEST_P(SecurityCommands, CreatesInspectsRevokesAndDropsATableOfPrincipals) {
  const std::string id = connect();
  const std::vector<Principal> principals = table_of_principals();

  for (const Principal& principal : principals) {
    SCOPED_TRACE(principal.name());
    const Json preview = app.ok("preview_create_principal", request(id, principal.create)).at("statements");
    ASSERT_FALSE(preview.empty());
    if (principal.login()) {
      EXPECT_NE(preview.dump().find("[REDACTED]"), std::string::npos) << preview;
      EXPECT_EQ(preview.dump().find(principal.password.substr(0, 6)), std::string::npos) << preview;
    }
    // Apply must return exactly the previewed statements. For the login these carry the redaction
    // mark, so the same form is required in apply's answer.
    EXPECT_EQ(app.ok("apply_create_principal", request(id, principal.create)), preview);
    EXPECT_TRUE(exists_on_server(principal.name()));
    if (principal.login()) {
      // Signing in with the raw password shows that its special characters survived quoting. A
      // role cannot sign in, so this applies to logins only.
      EXPECT_TRUE(can_read_table(principal.name(), principal.password));
    }

    const Json details = app.ok("get_db_principal_details", request(id, lookup(principal)));
    for (const auto& [key, value] : principal.expected.items()) EXPECT_EQ(details.at(key), value) << key;

    const Json grants = app.ok("get_db_principal_grants", request(id, lookup(principal)));
    EXPECT_NE(grants.dump().find(table), std::string::npos) << grants;
    EXPECT_TRUE(server_shows_select(principal));
  }
  const Json listed = app.ok("list_db_principals", request(id, Json::object()));
  for (const Principal& principal : principals) {
    // The list also holds the server's other accounts, so each principal is searched for by name
    // instead of comparing the whole list.
    bool found = false;
    for (const Json& item : listed) {
      if (item.at("name") == principal.name()) {
        found = true;
        EXPECT_EQ(item.at("kind"), principal.login() ? "user" : "role") << item;
        EXPECT_EQ(item.at("host"), principal.host) << item;
      }
    }
    EXPECT_TRUE(found) << principal.name();
  }

  // The role loses its grant before the login does. The login stays a member, so on PostgreSQL its
  // inherited SELECT would still show if the role came second.
  for (const Principal& principal : principals) {
    SCOPED_TRACE(principal.name());
    Json alter = lookup(principal);
    alter.update({{"changePassword", false}, {"memberOfRoles", Json::array()}, {"grants", Json::array()},
                  {"grantsToRevoke", principal.create.at("grants")}});
    const Json preview = app.ok("preview_alter_principal", request(id, alter)).at("statements");
    // Exactly one statement means that the unchanged password and the empty memberOfRoles and
    // grants add nothing; on PostgreSQL the role's SELECT and INSERT are revoked together.
    ASSERT_EQ(preview.size(), 1u) << preview;
    EXPECT_TRUE(preview[0].get<std::string>().starts_with("REVOKE ")) << preview;
    EXPECT_EQ(app.ok("apply_alter_principal", request(id, alter)), preview);
    EXPECT_FALSE(server_shows_select(principal));
  }
  for (const Principal& principal : principals) {
    if (principal.login()) {
      EXPECT_FALSE(can_read_table(principal.name(), principal.password)) << principal.name();
    }
  }

  // Backwards, so the login goes before the role it belongs to. The revokes above are needed
  // first: PostgreSQL refuses to drop a role that still holds privileges on a table.
  for (auto principal = principals.rbegin(); principal != principals.rend(); ++principal) {
    SCOPED_TRACE(principal->name());
    Json drop = lookup(*principal);
    drop["kind"] = principal->login() ? "user" : "role";
    const Json preview = app.ok("preview_drop_principal", request(id, drop)).at("statements");
    ASSERT_EQ(preview.size(), 1u);
    EXPECT_EQ(app.ok("apply_drop_principal", request(id, drop)), preview);
    EXPECT_FALSE(exists_on_server(principal->name()));
  }
}

TEST_P(SecurityCommands, LowPrivilegeAccountSeesItselfAndMayNotManage) {
  const std::string admin_id = connect();
  const std::string name = "sec_low_" + unique_suffix();
  const std::string password = "Low-" + unique_suffix();
  // MariaDB lets an account open the database only with some right in it.
  app.ok("apply_create_principal",
         request(admin_id, {{"name", name}, {"canLogin", true}, {"password", password},
                            {"memberOfRoles", Json::array()},
                            {"grants", postgres() ? Json::array()
                                                  : Json{{{"object", grant_object()}, {"privileges", {"SELECT"}}}}}}));
  const std::string low_id = connect(false, name, password);

  const Json context = app.ok("get_db_security_context", Json{{"connectionId", low_id}}.dump());
  // PostgreSQL reports the bare role name, MariaDB the account with its host, such as
  // sec_low_4711_1@%.
  EXPECT_EQ(context.at("currentUser"), postgres() ? name : name + "@%");
  EXPECT_EQ(context.at("canManagePrincipals"), false);
  EXPECT_EQ(app.ok("get_db_security_context", Json{{"connectionId", admin_id}}.dump()).at("canManagePrincipals"),
            true);

  const Json listed = app.ok("list_db_principals", request(low_id, Json::object()));
  if (postgres()) {
    // Other roles are visible here as well, so only the account's own entry is looked for. The
    // surrounding quotes keep sec_low_4711_1 from matching inside sec_low_4711_10.
    EXPECT_NE(listed.dump().find("\"" + name + "\""), std::string::npos) << listed;
  } else {
    // On MariaDB the list must hold this one account and nothing else, so the whole array is
    // compared.
    EXPECT_EQ(listed, Json::parse(R"([{"name":")" + name +
                                  R"(","host":"%","kind":"user","canLogin":true,"isSuperuser":false}])"));
    EXPECT_EQ(app.ok("get_db_principal_details", request(low_id, {{"name", name}})).at("grants"),
              (Json{{{"object", grant_object()}, {"privileges", {"SELECT"}}}}));
    // The same name at another host is a different account in MariaDB, so it counts as another
    // user and is refused, while the lookup without a host above finds the account itself.
    EXPECT_EQ(app.err("get_db_principal_details", request(low_id, {{"name", name}, {"host", "localhost"}})),
              "Query error: Insufficient privileges to view other users");
  }
  app.ok("disconnect", Json{{"id", low_id}}.dump());
  app.ok("apply_drop_principal", request(admin_id, {{"name", name}, {"kind", "user"}}));
  EXPECT_FALSE(exists_on_server(name));
}

TEST_P(SecurityCommands, RefusedCreateNeverShowsThePassword) {
  const std::string id = connect();
  const std::string name = "sec_twice_" + unique_suffix();
  // Unique for each run because the server log is searched for it below, and that log may hold
  // text from earlier runs.
  const std::string first = "First-" + unique_suffix() + "-pw";
  const std::string second = "Second-" + unique_suffix() + "-pw";
  const auto create = [&](const std::string& password) {
    return request(id, {{"name", name}, {"canLogin", true}, {"password", password}, {"memberOfRoles", Json::array()},
                        {"grants", Json::array()}});
  };
  app.ok("apply_create_principal", create(first));
  // The name is already taken, so the server refuses a statement that carries the second password.
  // The error has to keep the name for the reader while the password is replaced.
  const std::string error = app.err("apply_create_principal", create(second));
  EXPECT_NE(error.find("[REDACTED]"), std::string::npos) << error;
  EXPECT_NE(error.find(name), std::string::npos) << error;
  EXPECT_EQ(error.find(second), std::string::npos) << error;
  // With no roles and no grants the create is a single statement, hence 1 of 1 with 0 applied.
  EXPECT_TRUE(error.starts_with("Query error: Statement 1 of 1 failed (0 already applied).")) << error;

  if (postgres()) {
    // The server logs the failing statement (log_min_error_statement is
    // error); what it logged carries the verifier, not the password.
    const char* dir = std::getenv("QUORVEL_SERVERS_DIR");
    std::ifstream log(std::string(dir != nullptr ? dir : "/tmp/quorvel-servers") + "/postgres/server.log");
    if (!log) {
      if (testing::db_servers_required()) FAIL() << "the PostgreSQL server log cannot be read";
    } else {
      std::stringstream text;
      text << log.rdbuf();
      const std::string logged = text.str();
      // Finding the failed statement first proves that the log was written and read; without it,
      // the two absence checks below would pass on an empty log.
      EXPECT_NE(logged.find("STATEMENT:  CREATE ROLE \"" + name + "\" WITH LOGIN PASSWORD 'SCRAM-SHA-256$"),
                std::string::npos);
      EXPECT_EQ(logged.find(second), std::string::npos);
      EXPECT_EQ(logged.find(first), std::string::npos);
    }
  }
  // The account kept its first password.
  EXPECT_EQ(as(name, first, "SELECT 1"), (Rows{{"1"}}));
  app.ok("apply_drop_principal", request(id, {{"name", name}, {"kind", "user"}}));
}

TEST_P(SecurityCommands, ReadOnlyConnectionRefusesEveryApply) {
  const std::string id = connect(true);
  const std::string name = "sec_ro_" + unique_suffix();
  const Json create{{"name", name}, {"canLogin", true}, {"password", "x-pw-1"}, {"memberOfRoles", Json::array()},
                    {"grants", Json::array()}};
  // No principal of this name exists, so getting the read-only sentence instead of an error about
  // an unknown account shows that the refusal does not depend on the server's answer.
  const Json alter{{"name", name},
                   {"changePassword", true},
                   {"password", "y-pw-2"},
                   {"memberOfRoles", Json::array()},
                   {"grants", Json::array()},
                   {"grantsToRevoke", Json::array()}};
  const Json drop{{"name", name}, {"kind", "user"}};
  const auto sentence = [](const char* keyword) {
    return std::string("This connection is read-only, so ") + keyword +
           " statements cannot run. Turn off read-only in the connection settings to allow it.";
  };
  // A preview only returns the statements, so it still works on a read-only connection.
  EXPECT_FALSE(app.ok("preview_create_principal", request(id, create)).at("statements").empty());
  EXPECT_EQ(app.err("apply_create_principal", request(id, create)), sentence("CREATE"));
  EXPECT_EQ(app.err("apply_alter_principal", request(id, alter)), sentence("ALTER"));
  EXPECT_EQ(app.err("apply_drop_principal", request(id, drop)), sentence("DROP"));
  EXPECT_FALSE(exists_on_server(name));
}

// The label ends each test's name, as in
// Servers/SecurityCommands.ReadOnlyConnectionRefusesEveryApply/MariaDB, so one engine can be
// picked with a filter.
INSTANTIATE_TEST_SUITE_P(Servers, SecurityCommands,
                         ::testing::Values(Engine{"QUORVEL_TEST_PG", db::DbType::kPostgresql, "postgresql", "PostgreSQL"},
                                           Engine{"QUORVEL_TEST_MY", db::DbType::kMariadb, "mariadb", "MariaDB"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(SecurityCommandsSqlite, EveryCommandGivesTheSqliteSentence) {
  testing::TempDir home;
  testing::QuorvelProcess app{home.path()};
  // SQLite accepts a file of zero bytes as an empty database, so creating the file is enough to
  // connect.
  std::ofstream(home.path() / "file.db").close();
  const Json lite{{"projectId", "p"}, {"name", "f"}, {"dbType", "sqlite"}, {"host", ""}, {"port", 0},
                  {"username", ""}, {"database", (home.path() / "file.db").string()}, {"sslMode", "disable"},
                  {"pinned", false}, {"timeoutSecs", 30}};
  const std::string id = app.ok("save_connection", Json{{"input", lite}}.dump()).at("id").get<std::string>();
  app.ok("connect", Json{{"id", id}}.dump());
  const auto request = [&id](Json body) {
    body["connectionId"] = id;
    return Json{{"request", body}}.dump();
  };
  // The commands that read principals share this longer sentence; those that preview or apply a
  // change give the shorter one below.
  const std::string readers = "Query error: A SQLite file has no server: there are no sessions, locks, users or grants to show.";
  EXPECT_EQ(app.err("list_db_principals", request(Json::object())), readers);
  EXPECT_EQ(app.err("get_db_principal_details", request({{"name", "a"}})), readers);
  // An empty name still gets the SQLite sentence, so for this command the engine decides before
  // the name is looked at.
  EXPECT_EQ(app.err("get_db_principal_grants", request({{"name", ""}})), readers);
  EXPECT_EQ(app.err("get_db_security_context", Json{{"connectionId", id}}.dump()), readers);
  const std::string writers = "Query error: A SQLite file has no users or grants.";
  const Json create{{"name", "a"}, {"canLogin", false}, {"memberOfRoles", Json::array()}, {"grants", Json::array()}};
  const Json alter{{"name", "a"}, {"changePassword", false}, {"memberOfRoles", Json::array()},
                   {"grants", Json::array()}, {"grantsToRevoke", Json::array()}};
  for (const char* command : {"preview_create_principal", "apply_create_principal"}) {
    EXPECT_EQ(app.err(command, request(create)), writers) << command;
  }
  for (const char* command : {"preview_alter_principal", "apply_alter_principal"}) {
    EXPECT_EQ(app.err(command, request(alter)), writers) << command;
  }
  for (const char* command : {"preview_drop_principal", "apply_drop_principal"}) {
    EXPECT_EQ(app.err(command, request({{"name", "a"}, {"kind", "role"}})), writers) << command;
    // Here the order is the other way round: a semicolon in the name is refused before the engine
    // is considered, for the preview as well as for the apply.
    EXPECT_EQ(app.err(command, request({{"name", "a;b"}, {"kind", "role"}})),
              "Query error: Principal name contains invalid characters")
        << command;
  }
}

}  // namespace security_commands_integration_test
}  // namespace quorvel
