// The database security commands on SQL Server and Oracle connections over
// their fake clients: the exact statements the readers and writers send, the
// fallbacks for accounts without catalog rights, and passwords kept out of
// everything that comes back.

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "db/oracle/oracle_provider.hpp"
#include "db/provider/live_connection.hpp"
#include "db/sqlserver/sqlserver_provider.hpp"
#include "fakes/fake_oracle.hpp"
#include "fakes/fake_sqlserver.hpp"
#include "store/records.hpp"
#include "store/writes.hpp"
#include "support/command_harness.hpp"

namespace quorvel::commands {
// Named after the file: a unity build compiles the program's test files
// together, where helpers of the same name would collide.
namespace security_commands_fakes_test {

using core::Json;
using fakes::int_cell;
using fakes::ora_number;
using fakes::ora_text;
using fakes::text_cell;

// Saves a connection of `type` and registers `provider` as its open
// connection under the returned id.
std::string register_connection(testing::CommandHarness& harness, db::DbType type, db::DbProvider provider) {
  // The ids chain downward: the workspace id goes into the project, the project id into the
  // connection, so the three upserts have to run in that order. The project is written inside the
  // connection's initializer and is therefore stored before the outer upsert runs.
  store::LocalStore& store = *harness.state().store.current();
  const store::WorkspaceRecord workspace = store::store_upsert_workspace(store, store::WorkspaceInput{.name = "W"});
  const store::ConnectionRecord record = store::store_upsert_connection(
      store, db::ConnectionInput{.project_id = store::store_upsert_project(
                                                   store, store::ProjectInput{.workspace_id = workspace.id, .name = "P"})
                                                   .id,
                                 .name = "n", .db_type = type, .host = "db", .port = 1, .username = "u",
                                 .database = "d", .timeout_secs = 7});
  // The live entry wraps the provider the caller has already opened, so the host and port in the
  // saved record need not match the target it was opened with: the SQL Server fixture stores port
  // 1 here and opens with 1433.
  auto live = std::make_shared<db::LiveConnection>();
  live->provider = std::move(provider);
  // The mutex guards the connection map and stays held until the function returns, which covers
  // the insert. The key must be the id of the saved record, because requests name the connection
  // by that id.
  std::lock_guard lock(harness.state().connections->mutex);
  db::insert_live_connection(harness.state().connections->map, record.id, live);
  return record.id;
}

// Wraps the fields in the envelope the principal commands take. The body is a copy, so adding the
// id leaves the caller's object unchanged and one body can serve both preview and apply. With id
// "x", {"name":"app"} becomes a "request" object holding name "app" and connectionId "x".
std::string request(const std::string& id, Json body) {
  body["connectionId"] = id;
  return Json{{"request", body}}.dump();
}

// Matches a fragment anywhere in a text, so callers can leave off the closing semicolon or
// whatever else follows. An empty list gives false.
bool contains(const std::vector<std::string>& texts, std::string_view part) {
  for (const std::string& text : texts) {
    if (text.find(part) != std::string::npos) return true;
  }
  return false;
}

// Builds one scripted answer. Each column is declared nvarchar, even where the rows hold int
// cells, and nothing here checks that a row has as many cells as there are columns, so keep the
// two in step by hand.
fakes::FakeResultSet result_set(std::initializer_list<const char*> columns,
                                std::vector<std::vector<db::odbc::Cell>> rows) {
  fakes::FakeResultSet set;
  for (const char* name : columns) set.columns.push_back(fakes::fake_column(name, "nvarchar"));
  set.rows = std::move(rows);
  return set;
}

// Opens a SQL Server provider over the fake and registers it anew for each test. The test keeps
// its own pointer to the same fake, scripts further answers through it as it goes, and reads back
// the statements that were sent.
class SqlServerSecurity : public ::testing::Test {
 protected:
  void SetUp() override {
    // Scripted before the provider is opened, so a statement sent during opening already finds its
    // answer. The column name is empty because a bare @@VERSION has no alias.
    server->respond("SELECT @@VERSION", {.result_sets = {result_set({""}, {{text_cell("Microsoft SQL Server 2019")}})}});
    // The login differs on purpose from the "sa" in the connection target below: where a test
    // expects app_login, the name must have come from this answer and not from the connection
    // settings.
    server->respond("SELECT SYSTEM_USER AS current_user",
                    {.result_sets = {result_set({"current_user"}, {{text_cell("app_login")}})}});
    id = register_connection(
        harness, db::DbType::kSqlserver,
        db::open_sqlserver_with(db::ConnectionTarget{.db_type = db::DbType::kSqlserver, .host = "db", .port = 1433,
                                                     .username = "sa", .database = "sales", .timeout_secs = 30},
                                "pw", server));
  }

  std::shared_ptr<fakes::FakeSqlServer> server = std::make_shared<fakes::FakeSqlServer>();
  testing::CommandHarness harness;
  std::string id;
};

// Covers the filter on system names and the answer given when the catalog cannot be read. The
// first listing drops dbo and ##MS_x## but keeps a role named just "#", so a leading hash alone
// must not hide a principal.
TEST_F(SqlServerSecurity, ListingSkipsSystemNamesAndFallsBackToTheOwnLogin) {
  server->respond_starting(
      "SELECT\ndp.name,",
      {.result_sets = {result_set({"name", "type", "type_desc", "can_login", "is_superuser"},
                                  {{text_cell("dbo"), text_cell("S"), text_cell("SQL_USER"), int_cell(1), int_cell(1)},
                                   {text_cell("##MS_x##"), text_cell("S"), text_cell("SQL_USER"), int_cell(1),
                                    int_cell(0)},
                                   {text_cell("app"), text_cell("S"), text_cell("SQL_USER"), int_cell(1), int_cell(1)},
                                   {text_cell("approle"), text_cell("A"), text_cell("APPLICATION_ROLE"), int_cell(0),
                                    int_cell(0)},
                                   {text_cell("#"), text_cell("R"), text_cell("DATABASE_ROLE"), int_cell(0),
                                    int_cell(0)}})}});
  // The type decides the kind: S becomes a user, while both A (application role) and R (database
  // role) become roles. The int flags come back as booleans, and the remaining rows keep the order
  // in which the server sent them.
  EXPECT_EQ(harness.ok("list_db_principals", request(id, Json::object())),
            Json::parse(R"([{"name":"app","host":null,"kind":"user","canLogin":true,"isSuperuser":true},
                            {"name":"approle","host":null,"kind":"role","canLogin":false,"isSuperuser":false},
                            {"name":"#","host":null,"kind":"role","canLogin":false,"isSuperuser":false}])"));
  // Uses the same opening text as the first answer, so this one has to replace it for the second
  // listing to meet the refusal. 229 is SQL Server's number for a denied permission.
  server->respond_starting("SELECT\ndp.name,", {.error = "The SELECT permission was denied", .error_number = 229});
  // Instead of an error the caller gets a single entry for the login reported by SYSTEM_USER. It
  // can log in, since it is connected, and is not claimed to be a superuser.
  EXPECT_EQ(harness.ok("list_db_principals", request(id, Json::object())),
            Json::parse(R"([{"name":"app_login","host":null,"kind":"user","canLogin":true,"isSuperuser":false}])"));
}

TEST_F(SqlServerSecurity, CreateSendsLoginUserGrantAndRoleStatementsAndShowsNoPassword) {
  // Each input needs some treatment: the padded name is trimmed to app, the quote in the password
  // has to be doubled inside a T-SQL literal, and the lower-case object:: prefix becomes OBJECT::
  // with both name parts bracketed.
  const Json body{{"name", " app "},      {"canLogin", true},
                  {"password", "Pa'ss"},  {"memberOfRoles", {"db_datareader"}},
                  {"grants", {{{"object", "object::dbo.t"}, {"privileges", {"SELECT"}}}}}};
  // The order matters to the server: the user refers to the login, and the grant and the role
  // membership both refer to the user.
  const std::vector<std::string> shown = {"CREATE LOGIN [app] WITH PASSWORD = '[REDACTED]';",
                                          "CREATE USER [app] FOR LOGIN [app];",
                                          "GRANT SELECT ON OBJECT::[dbo].[t] TO [app];",
                                          "ALTER ROLE [db_datareader] ADD MEMBER [app];"};
  // Preview returns an object with the list under "statements", while apply returns the bare list.
  // Both must show the same masked text.
  EXPECT_EQ(harness.ok("preview_create_principal", request(id, body)).at("statements"), Json(shown));
  EXPECT_EQ(harness.ok("apply_create_principal", request(id, body)), Json(shown));
  // What the fake received is the counterpart of the masked output: here the real password has to
  // appear, with Pa'ss written as Pa''ss, or the login would be created with the mask as its
  // password.
  const std::vector<std::string> sent = server->sql_sent();
  EXPECT_TRUE(contains(sent, "CREATE LOGIN [app] WITH PASSWORD = 'Pa''ss'")) << ::testing::PrintToString(sent);
  EXPECT_TRUE(contains(sent, "ALTER ROLE [db_datareader] ADD MEMBER [app]"));

  // The server refuses the login and quotes the statement: the error shows
  // the mask, never the password.
  server->respond("CREATE LOGIN [app] WITH PASSWORD = 'Pa''ss'",
                  {.error = "The server principal 'app' already exists: CREATE LOGIN [app] WITH PASSWORD = "
                            "'Pa''ss' (Pa'ss)"});
  const std::string error = harness.err("apply_create_principal", request(id, body));
  // Both spellings need their own check because neither contains the other: after the first quote,
  // Pa'ss goes on with an s and Pa''ss with a second quote. The scripted error quotes both.
  EXPECT_EQ(error.find("Pa'ss"), std::string::npos) << error;
  EXPECT_EQ(error.find("Pa''ss"), std::string::npos) << error;
  // The mask and the server's reason must both survive, so replacing the whole message with a
  // generic one would not pass.
  EXPECT_NE(error.find("[REDACTED]"), std::string::npos) << error;
  EXPECT_NE(error.find("already exists"), std::string::npos) << error;
}

TEST_F(SqlServerSecurity, AlterAndDropStatements) {
  // Combines a password change with a disabled login, which gives two separate ALTER LOGIN
  // statements. The empty role and grant lists add no statement, and the revoke entry turns
  // schema::sales into SCHEMA::[sales].
  const Json alter{{"name", "app"},
                   {"canLogin", false},
                   {"changePassword", true},
                   {"password", "n"},
                   {"memberOfRoles", Json::array()},
                   {"grants", Json::array()},
                   {"grantsToRevoke", {{{"object", "schema::sales"}, {"privileges", {"SELECT"}}}}}};
  // The password statement comes before the one that disables the login. The IF EXISTS guard makes
  // disabling a no-op when no server principal has that name.
  EXPECT_EQ(harness.ok("preview_alter_principal", request(id, alter)).at("statements"),
            Json::parse(R"(["ALTER LOGIN [app] WITH PASSWORD = '[REDACTED]';",
              "IF EXISTS (SELECT 1 FROM sys.server_principals WHERE name = N'app') ALTER LOGIN [app] DISABLE;",
              "REVOKE SELECT ON SCHEMA::[sales] FROM [app];"])"));
  // Dropping a user removes the database user and then the server login, returned as one string in
  // a one-element list. Both halves tolerate a missing principal.
  EXPECT_EQ(harness.ok("apply_drop_principal", request(id, {{"name", "app"}, {"kind", "user"}})),
            Json::parse(R"(["DROP USER IF EXISTS [app]; IF EXISTS (SELECT 1 FROM sys.server_principals WHERE name = N'app') DROP LOGIN [app];"])"));
  EXPECT_TRUE(contains(server->sql_sent(), "DROP USER IF EXISTS [app]"));
  // A kind other than the ones in use is refused at preview, and the message has to name the
  // rejected value.
  EXPECT_NE(harness.err("preview_drop_principal", request(id, {{"name", "app"}, {"kind", "group"}})).find("group"),
            std::string::npos);
}

TEST_F(SqlServerSecurity, GrantsDetailsAndContext) {
  // The rows cover the ways an object gets its label: a name from the server, an empty name at
  // database level, and an empty name on an object, where the class, the id and the permission
  // have to stand in.
  server->respond_starting(
      "SELECT COALESCE( NULLIF(OBJECT_SCHEMA_NAME",
      {.result_sets = {result_set(
           {"object_name", "permission_name", "state_desc", "class_desc", "major_id"},
           {{text_cell("dbo.t"), text_cell("SELECT"), text_cell("GRANT_WITH_GRANT_OPTION"), text_cell("OBJECT_OR_COLUMN"),
             int_cell(5)},
            {text_cell("dbo.t"), text_cell("DELETE"), text_cell("DENY"), text_cell("OBJECT_OR_COLUMN"), int_cell(5)},
            {text_cell(""), text_cell("CONNECT"), text_cell("GRANT"), text_cell("DATABASE"), int_cell(0)},
            {text_cell(""), text_cell("SELECT"), text_cell("GRANT"), text_cell("OBJECT_OR_COLUMN"), int_cell(7)}})}});
  // Rows are grouped by object and the groups come out sorted, capitals before lower case,
  // although dbo.t arrived first. Its two rows merge into one comma-separated string, and the
  // unnamed object with id 7 is labelled OBJECT_OR_COLUMN:7:SELECT.
  EXPECT_EQ(harness.ok("get_db_principal_grants", request(id, {{"name", "app"}})),
            Json::parse(R"j([{"object":"DATABASE","privileges":"CONNECT"},
                            {"object":"OBJECT_OR_COLUMN:7:SELECT","privileges":"SELECT"},
                            {"object":"dbo.t","privileges":"SELECT (WITH GRANT OPTION), DELETE"}])j"));
  server->respond_starting("SELECT dp.name, dp.type, dp.type_desc",
                           {.result_sets = {result_set({"name", "type", "authentication_type_desc", "can_login"},
                                                       {{text_cell("app"), text_cell("S"), text_cell("INSTANCE"),
                                                         int_cell(1)}})}});
  // The failed db_owner check must not fail the whole details call: the principal below is
  // reported with isSuperuser false.
  server->respond("SELECT IS_ROLEMEMBER('db_owner', 'app') AS is_owner", {.error = "denied"});
  server->respond_starting("SELECT r.name AS role_name",
                           {.result_sets = {result_set({"role_name"}, {{text_cell("db_datareader")}})}});
  const Json details = harness.ok("get_db_principal_details", request(id, {{"name", "app"}}));
  EXPECT_EQ(details.at("principal"),
            Json::parse(R"({"name":"app","host":null,"kind":"user","canLogin":true,"isSuperuser":false})"));
  EXPECT_EQ(details.at("plugin"), "INSTANCE");
  EXPECT_EQ(details.at("memberOfRoles"), Json::parse(R"(["db_datareader"])"));
  // Details read the grants scripted at the top of the test but return the privileges as a list,
  // not a joined string. The j delimiter is needed because the text contains a parenthesis
  // followed by a quote, which would end a plain raw string.
  EXPECT_EQ(details.at("grants"), Json::parse(R"j([{"object":"DATABASE","privileges":["CONNECT"]},
      {"object":"OBJECT_OR_COLUMN:7:SELECT","privileges":["SELECT"]},
      {"object":"dbo.t","privileges":["SELECT (WITH GRANT OPTION)","DELETE"]}])j"));

  // The right to manage is ALTER ANY USER, not a readable catalog.
  const std::string perms = "SELECT HAS_PERMS_BY_NAME(DB_NAME(), 'DATABASE', 'ALTER ANY USER') AS can_manage";
  // The same statement is answered with 0 and then with 1, so the flag must follow the server's
  // current answer on each call and not a remembered one.
  server->respond(perms, {.result_sets = {result_set({"can_manage"}, {{int_cell(0)}})}});
  // This command takes connectionId at the top level, so the request helper with its envelope is
  // not used.
  EXPECT_EQ(harness.ok("get_db_security_context", Json{{"connectionId", id}}.dump()),
            Json::parse(R"({"currentUser":"app_login","canManagePrincipals":false})"));
  server->respond(perms, {.result_sets = {result_set({"can_manage"}, {{int_cell(1)}})}});
  EXPECT_EQ(harness.ok("get_db_security_context", Json{{"connectionId", id}}.dump()).at("canManagePrincipals"), true);
}

// The Oracle counterpart of the fixture above: one fake shared by the test and the provider, and a
// fresh harness and connection id for each test. No answers are scripted before opening.
class OracleSecurity : public ::testing::Test {
 protected:
  void SetUp() override {
    id = register_connection(
        harness, db::DbType::kOracle,
        db::open_oracle_with(db::ConnectionTarget{.db_type = db::DbType::kOracle, .host = "db", .port = 1521,
                                                  .username = "hr", .timeout_secs = 5},
                             "pw", server));
  }
  // Compares whole statements, unlike contains above, so a difference in spacing or line breaks
  // counts as not sent.
  bool queried(std::string_view sql) {
    for (const std::string& text : server->queries()) {
      if (text == sql) return true;
    }
    return false;
  }

  std::shared_ptr<fakes::FakeOracle> server = std::make_shared<fakes::FakeOracle>();
  testing::CommandHarness harness;
  std::string id;
};

TEST_F(OracleSecurity, ListingTakesTheDbaSetFromAllRolePrivsWhenDbaViewsAreClosed) {
  // The rows test the filter and the status rule together: SYS and APEX_1 are left out as system
  // accounts, "open" in lower case still counts as able to log in, and "EXPIRED & LOCKED" does
  // not.
  server->respond("SELECT username AS name,\naccount_status,\ndefault_tablespace\nFROM all_users\nORDER BY username",
                  {.rows = {.columns = {"NAME", "ACCOUNT_STATUS", "DEFAULT_TABLESPACE"},
                            .rows = {{ora_text("SYS"), ora_text("OPEN"), ora_text("SYSTEM")},
                                     {ora_text("HR"), ora_text("open"), ora_text("USERS")},
                                     {ora_text("APEX_1"), ora_text("OPEN"), ora_text("USERS")},
                                     {ora_text("SCOTT"), ora_text("EXPIRED & LOCKED"), ora_text("USERS")}}}});
  server->respond("SELECT grantee FROM dba_role_privs WHERE granted_role = 'DBA'",
                  {.error = "ORA-00942: table or view does not exist"});
  // The grantee is in lower case while the user list has HR, so the superuser flag comes out true
  // only if the two names are compared without regard to case.
  server->respond("SELECT grantee FROM all_role_privs WHERE granted_role = 'DBA'",
                  {.rows = {.columns = {"GRANTEE"}, .rows = {{ora_text("hr")}}}});
  EXPECT_EQ(harness.ok("list_db_principals", request(id, Json::object())),
            Json::parse(R"([{"name":"HR","host":null,"kind":"user","canLogin":true,"isSuperuser":true},
                            {"name":"SCOTT","host":null,"kind":"user","canLogin":false,"isSuperuser":false}])"));
  EXPECT_TRUE(queried("SELECT grantee FROM all_role_privs WHERE granted_role = 'DBA'"));
}

TEST_F(OracleSecurity, CreateWritesThePasswordAsAQuotedIdentifier) {
  // SYSTEM and ROLE are labels here, not schema objects. SYSTEM carries system privileges and
  // becomes a plain GRANT, while the ROLE entry produces no statement: roles are granted from
  // memberOfRoles, so CONNECT is granted and DBA is not.
  const Json body{{"name", "scott"},
                  {"canLogin", true},
                  {"password", "ti ger"},
                  {"memberOfRoles", {"CONNECT"}},
                  {"grants", {{{"object", "SYSTEM"}, {"privileges", {"CREATE SESSION"}}},
                              {{"object", "ROLE"}, {"privileges", {"DBA"}}}}}};
  // The name stays in quotes in every statement because Oracle folds unquoted identifiers to upper
  // case, which would turn scott into SCOTT. CREATE SESSION is a privilege keyword and must stay
  // unquoted.
  const Json shown = Json::parse(R"(["CREATE USER \"scott\" IDENTIFIED BY \"[REDACTED]\";",
      "GRANT CREATE SESSION TO \"scott\";", "GRANT \"CONNECT\" TO \"scott\";"])");
  EXPECT_EQ(harness.ok("preview_create_principal", request(id, body)).at("statements"), shown);
  EXPECT_EQ(harness.ok("apply_create_principal", request(id, body)), shown);
  // Looks in the fake's call log for the real password, space included, since the returned
  // statements show the mask. The prefix match leaves open what follows the password.
  bool sent_password = false;
  for (const fakes::FakeOracleCall& call : server->calls()) {
    if (call.sql.starts_with("CREATE USER \"scott\" IDENTIFIED BY \"ti ger\"")) sent_password = true;
  }
  EXPECT_TRUE(sent_password);
  // Changes a copy so that the rest of the request stays valid and the password is the sole reason
  // for the refusal. A double quote would end the quoted password early, so preview already
  // rejects it.
  Json quoted = body;
  quoted["password"] = "ti\"ger";
  EXPECT_EQ(harness.err("preview_create_principal", request(id, quoted)),
            "Query error: Oracle passwords cannot contain a double quote (\")");
}

TEST_F(OracleSecurity, GrantsAndDetailsFallBackToAllViewsAndContextAsksForCreateUser) {
  // Each catalog query falls back on its own: system privileges are refused in the DBA view and
  // read from the ALL view, roles are answered by the DBA view at once, and table privileges fail
  // in both.
  server->respond("SELECT privilege, admin_option FROM dba_sys_privs WHERE grantee = 'HR' ORDER BY privilege",
                  {.error = "ORA-01031: insufficient privileges"});
  server->respond("SELECT privilege, admin_option FROM all_sys_privs WHERE grantee = 'HR' ORDER BY privilege",
                  {.rows = {.columns = {"PRIVILEGE", "ADMIN_OPTION"},
                            .rows = {{ora_text("CREATE SESSION"), ora_text("YES")}}}});
  server->respond(
      "SELECT granted_role, admin_option FROM dba_role_privs WHERE grantee = 'HR' ORDER BY granted_role",
      {.rows = {.columns = {"GRANTED_ROLE", "ADMIN_OPTION"}, .rows = {{ora_text("CONNECT"), ora_text("NO")}}}});
  server->respond("SELECT owner, table_name, privilege, grantable FROM dba_tab_privs WHERE grantee = 'HR' ORDER BY "
                  "owner, table_name, privilege",
                  {.error = "ORA-00942: table or view does not exist"});
  server->respond("SELECT owner, table_name, privilege, grantable FROM all_tab_privs WHERE grantee = 'HR' ORDER BY "
                  "owner, table_name, privilege",
                  {.error = "ORA-00942: table or view does not exist"});
  // With both table privilege views closed, the call still succeeds and just lists no objects.
  // ADMIN_OPTION YES adds the suffix and NO adds nothing, and a role is shown with the word ROLE
  // before its name.
  EXPECT_EQ(harness.ok("get_db_principal_grants", request(id, {{"name", "HR"}})),
            Json::parse(R"j([{"object":"SYSTEM","privileges":"CREATE SESSION (WITH ADMIN OPTION)"},
                            {"object":"ROLE","privileges":"ROLE CONNECT"}])j"));

  // The answer holds three of the seven selected columns, which is enough: the account status
  // gives canLogin and the authentication type is returned as the plugin.
  server->respond("SELECT username AS name, account_status, default_tablespace, created, expiry_date, profile, "
                  "authentication_type FROM all_users WHERE username = 'HR' AND ROWNUM = 1",
                  {.rows = {.columns = {"NAME", "ACCOUNT_STATUS", "AUTHENTICATION_TYPE"},
                            .rows = {{ora_text("HR"), ora_text("OPEN"), ora_text("PASSWORD")}}}});
  // The superuser check has its own fallback, separate from the one for the role list: the DBA
  // view is closed and the row from the ALL view makes HR a superuser.
  server->respond("SELECT 1 AS is_dba FROM dba_role_privs WHERE grantee = 'HR' AND granted_role = 'DBA' AND ROWNUM = 1",
                  {.error = "ORA-00942: table or view does not exist"});
  server->respond("SELECT 1 AS is_dba FROM all_role_privs WHERE grantee = 'HR' AND granted_role = 'DBA' AND ROWNUM = 1",
                  {.rows = {.columns = {"IS_DBA"}, .rows = {{ora_number("1")}}}});
  // This differs from the role query used for grants by its alias and missing admin_option, so it
  // needs its own pair of answers, this time with the DBA view refused.
  server->respond("SELECT granted_role AS role_name FROM dba_role_privs WHERE grantee = 'HR' ORDER BY granted_role",
                  {.error = "ORA-01031: insufficient privileges"});
  server->respond("SELECT granted_role AS role_name FROM all_role_privs WHERE grantee = 'HR' ORDER BY granted_role",
                  {.rows = {.columns = {"ROLE_NAME"}, .rows = {{ora_text("CONNECT")}, {ora_text("DBA")}}}});
  const Json details = harness.ok("get_db_principal_details", request(id, {{"name", "HR"}}));
  EXPECT_EQ(details.at("principal"),
            Json::parse(R"({"name":"HR","host":null,"kind":"user","canLogin":true,"isSuperuser":true})"));
  EXPECT_EQ(details.at("plugin"), "PASSWORD");
  EXPECT_EQ(details.at("memberOfRoles"), Json::parse(R"(["CONNECT","DBA"])"));
  // The name is looked up as given, not folded to upper case: the account above is 'HR', so "hr"
  // must end in a not-found error that repeats the name as typed.
  EXPECT_EQ(harness.err("get_db_principal_details", request(id, {{"name", "hr"}})),
            "Query error: Principal not found: hr");

  server->respond("SELECT USER FROM dual", {.rows = {.columns = {"USER"}, .rows = {{ora_text("HR")}}}});
  // Asked before the session_privs answer is scripted, so the right to manage comes out false even
  // though the details above report HR as a superuser.
  EXPECT_EQ(harness.ok("get_db_security_context", Json{{"connectionId", id}}.dump()),
            Json::parse(R"({"currentUser":"HR","canManagePrincipals":false})"));
  // One returned row is what grants the right: with CREATE USER among the session's privileges,
  // the same request now gives true.
  server->respond("SELECT privilege FROM session_privs WHERE privilege = 'CREATE USER'",
                  {.rows = {.columns = {"PRIVILEGE"}, .rows = {{ora_text("CREATE USER")}}}});
  EXPECT_EQ(harness.ok("get_db_security_context", Json{{"connectionId", id}}.dump()).at("canManagePrincipals"), true);
}

}  // namespace security_commands_fakes_test
}  // namespace quorvel::commands
