// The server monitor over the real binary on the PostgreSQL and MariaDB test
// servers, with clients of the test's own (libpq, Connector/C) as the
// sessions it watches, cancels and ends. Every wait is a readiness check on
// the server's own session views.

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <mysql.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

#include "core/json.hpp"
#include "support/db_servers.hpp"
#include "support/quorvel_process.hpp"
#include "support/temp_dir.hpp"

namespace quorvel {
namespace {

using core::Json;
using Rows = std::vector<std::vector<std::string>>;

// Runs the same monitor scenarios against PostgreSQL and MariaDB, with the program on one side and
// independent client sessions on the other. A typical test sends a blocking statement from a
// client, polls through a separate admin session until the server reports the expected state,
// issues a monitor command through the program, and then collects the client's outcome. `Client`
// hides the two database libraries, so the tests branch on the engine just for SQL and expected
// texts. After `send`, `finish` has to run before that client can take another statement. Names
// built from the process id and a counter keep tables, roles and markers of parallel processes on
// one host apart.
std::string unique_suffix() {
  static std::atomic<int> counter{0};
  return std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

// One plain client session on a test server.
class Client {
 public:
  // The tests hold clients through `unique_ptr<Client>`, so closing the right kind of connection
  // depends on this being virtual.
  virtual ~Client() = default;
  // The server's own number for the session, as text: it compares directly with the ids in the
  // program's JSON and can be joined into SQL without quotes.
  virtual std::string id() const = 0;
  // Runs `sql` to its end; throws std::runtime_error with the server's text.
  virtual Rows rows(const std::string& sql) = 0;
  // Sends `sql` without waiting for it.
  virtual void send(const std::string& sql) = 0;
  // Waits for what `send` sent: the server's error text, or "" on success.
  virtual std::string finish() = 0;
};

// Owns one libpq connection. `rows` blocks until the statement ends, while `send` and `finish`
// split the same work so that a test can act in between.
class PgClient final : public Client {
 public:
  explicit PgClient(const testing::TestDbServer& server) {
    // Kept in a named variable because `values` stores a pointer into it that must stay valid
    // through the connect call.
    const std::string port = std::to_string(server.record.port);
    // The two arrays are read in parallel up to the null key, so an entry added to one needs its
    // partner at the same position in the other.
    const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
    const char* values[] = {server.record.host.c_str(), port.c_str(), server.record.username.c_str(),
                            server.password.c_str(), server.record.database.c_str(), nullptr};
    conn_ = PQconnectdbParams(keys, values, 0);
    if (PQstatus(conn_) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn_));
  }
  ~PgClient() override { PQfinish(conn_); }
  std::string id() const override { return std::to_string(PQbackendPID(conn_)); }
  Rows rows(const std::string& sql) override {
    // PQexec accepts several statements separated by semicolons and hands back the last result;
    // the setup of the low-privilege role relies on this.
    PGresult* result = PQexec(conn_, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
      // The message belongs to the result, so it is copied before PQclear frees it.
      const std::string error = PQresultErrorMessage(result);
      PQclear(result);
      throw std::runtime_error(error);
    }
    Rows out;
    for (int r = 0; r < PQntuples(result); ++r) {
      out.emplace_back();
      // libpq returns an empty string for NULL, so a NULL cell and an empty one look the same to
      // the tests.
      for (int c = 0; c < PQnfields(result); ++c) out.back().emplace_back(PQgetvalue(result, r, c));
    }
    PQclear(result);
    return out;
  }
  void send(const std::string& sql) override {
    // Zero means that the statement could not be sent. Errors raised while it runs on the server
    // come out of `finish`.
    if (PQsendQuery(conn_, sql.c_str()) == 0) throw std::runtime_error(PQerrorMessage(conn_));
  }
  std::string finish() override {
    std::string error;
    // libpq takes no new command until PQgetResult has returned null, so the loop drains every
    // result even after an error. It keeps the first error text.
    while (PGresult* result = PQgetResult(conn_)) {
      if (PQresultStatus(result) == PGRES_FATAL_ERROR && error.empty()) error = PQresultErrorMessage(result);
      PQclear(result);
    }
    // A session ended by the server can show up as a broken connection without a failed result, so
    // the connection status is checked as well.
    if (error.empty() && PQstatus(conn_) != CONNECTION_OK) error = PQerrorMessage(conn_);
    return error;
  }

 private:
  PGconn* conn_ = nullptr;
};

// The Connector/C counterpart of `PgClient`, owning one MYSQL handle. Both `rows` and `finish` go
// through `take_rows`, so no result set is left pending on the connection.
class MyClient final : public Client {
 public:
  explicit MyClient(const testing::TestDbServer& server) : mysql_(mysql_init(nullptr)) {
    if (mysql_real_connect(mysql_, server.record.host.c_str(), server.record.username.c_str(), server.password.c_str(),
                           server.record.database.c_str(), server.record.port, nullptr, 0) == nullptr) {
      // The text is copied before the handle that holds it is closed. The close has to happen here
      // because a constructor that throws does not get its destructor run.
      const std::string error = mysql_error(mysql_);
      mysql_close(mysql_);
      throw std::runtime_error(error);
    }
  }
  ~MyClient() override { mysql_close(mysql_); }
  std::string id() const override { return std::to_string(mysql_thread_id(mysql_)); }
  Rows rows(const std::string& sql) override {
    if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) throw std::runtime_error(mysql_error(mysql_));
    return take_rows();
  }
  void send(const std::string& sql) override {
    // This transmits the statement without reading the reply, which stays on the connection until
    // `finish` reads it.
    if (mysql_send_query(mysql_, sql.data(), sql.size()) != 0) throw std::runtime_error(mysql_error(mysql_));
  }
  std::string finish() override {
    if (mysql_read_query_result(mysql_) != 0) return mysql_error(mysql_);
    // The rows are of no interest, but they must be fetched and freed before the connection
    // accepts its next statement.
    take_rows();
    return "";
  }

 private:
  Rows take_rows() {
    Rows out;
    MYSQL_RES* result = mysql_store_result(mysql_);
    // A statement without a result set, such as an INSERT, gives null here and counts as no rows.
    if (result == nullptr) return out;
    const unsigned fields = mysql_num_fields(result);
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
      out.emplace_back();
      // Connector/C marks NULL with a null pointer, which becomes "" to match what `PgClient`
      // returns.
      for (unsigned c = 0; c < fields; ++c) out.back().emplace_back(row[c] != nullptr ? row[c] : "");
    }
    mysql_free_result(result);
    return out;
  }
  MYSQL* mysql_;
};

// The parameters of one test run. `prefix` and `type` select the test server, `db_type` is the
// name used in the program's JSON, and `label` ends up in the test name, so it must be unique and
// limited to letters, digits and underscores.
struct Engine {
  const char* prefix;
  db::DbType type;
  const char* db_type;
  const char* label;
};

// Holds one server, an `admin` session opened outside the program, and a program process with its
// own home. Setup statements and polling go through `admin`, so they do not depend on the commands
// under test.
class MonitorCommands : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    const auto found = testing::test_db_server(GetParam().prefix, GetParam().type);
    // A missing server fails the test where servers are required and skips it elsewhere. Either
    // macro returns from SetUp, and the test body does not run, so it can rely on `admin` being
    // set.
    if (!found) {
      if (testing::db_servers_required()) FAIL() << GetParam().prefix << " variables are missing";
      GTEST_SKIP() << "no test server";
    }
    server = *found;
    admin = client();
  }

  bool postgres() const { return GetParam().type == db::DbType::kPostgresql; }
  std::unique_ptr<Client> client() {
    if (postgres()) return std::make_unique<PgClient>(server);
    return std::make_unique<MyClient>(server);
  }

  // Saves and opens a connection of the test server; returns its id.
  std::string connect(bool read_only = false, const std::string& user = "", const std::string& password = "") {
    // The password follows the user: with an empty `user` both come from the server record, and
    // the `password` argument is then ignored.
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
    // Saving does not open the connection. Monitor commands answer "Not connected" until `connect`
    // has run for the id.
    const std::string id = app.ok("save_connection", Json{{"input", input}}.dump()).at("id").get<std::string>();
    app.ok("connect", Json{{"id", id}}.dump());
    return id;
  }

  Json list(const std::string& command, const std::string& id, const Json& extra = Json::object()) {
    Json request{{"connectionId", id}};
    // Keys in `extra` are merged into the request and would replace a key of the same name.
    request.update(extra);
    return app.ok(command, Json{{"request", request}}.dump());
  }
  // Returns the whole answer instead of insisting on success, because the callers check refusals
  // as well as successful actions.
  testing::CallAnswer act(const std::string& command, const std::string& id, const std::string& session) {
    return app.call(command, Json{{"request", {{"connectionId", id}, {"sessionId", session}}}}.dump());
  }

  // Polls the admin session every `interval` until `sql` returns a row (or,
  // with `gone`, no row); fails after 20 seconds, showing what the server's
  // session view says about the sessions named in `ids`.
  void wait_until(const std::string& sql, bool gone = false, const std::vector<std::string>& ids = {},
                  std::chrono::milliseconds interval = std::chrono::milliseconds(10)) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // `gone` flips the condition. With false the loop runs while the query finds nothing; with
    // true it runs while the query still finds a row.
    while ((admin->rows(sql).empty()) != gone) {
      if (std::chrono::steady_clock::now() > until) {
        std::string seen;
        for (const std::string& id : ids) {
          for (const auto& row : admin->rows(postgres() ? "SELECT pid, state, wait_event_type, wait_event, query FROM "
                                                          "pg_stat_activity WHERE pid = " + id
                                                        : "SELECT ID, COMMAND, STATE, INFO FROM "
                                                          "information_schema.PROCESSLIST WHERE ID = " + id)) {
            for (const std::string& cell : row) seen += cell + " | ";
            seen += "\n";
          }
        }
        // FAIL returns from this function alone. A caller that must not go on after a timeout has
        // to test HasFatalFailure() itself, as the lock test does.
        FAIL() << "never ready: " << sql << "\nsessions:\n" << seen;
      }
      std::this_thread::sleep_for(interval);
    }
  }
  // The session `client_id` runs the sleep: it is inside the sleep itself,
  // so a cancel now reaches the statement.
  void wait_until_sleeping(const std::string& client_id) {
    wait_until(postgres() ? "SELECT 1 FROM pg_stat_activity WHERE pid = " + client_id + " AND wait_event = 'PgSleep'"
                          : "SELECT 1 FROM information_schema.PROCESSLIST WHERE ID = " + client_id +
                                " AND STATE = 'User sleep'",
               false, {client_id});
  }
  void wait_until_gone(const std::string& client_id) {
    // An ended session can stay in the server's view for a moment after the command has answered,
    // so its absence is polled for.
    wait_until(postgres() ? "SELECT 1 FROM pg_stat_activity WHERE pid = " + client_id
                          : "SELECT 1 FROM information_schema.PROCESSLIST WHERE ID = " + client_id,
               true, {client_id});
  }
  // The marker travels in an SQL comment, which leaves the statement's effect unchanged but lets
  // it be found by its text. The default 60 seconds outlast the 20-second polling limit, so the
  // sleep does not end by itself during a wait.
  std::string sleep_sql(const std::string& marker, int seconds = 60) const {
    return (postgres() ? "SELECT pg_sleep(" : "SELECT SLEEP(") + std::to_string(seconds) + ") /* " + marker + " */";
  }

  testing::TestDbServer server;
  std::unique_ptr<Client> admin;
  // Comes before `app`, which is constructed from its path. As members are destroyed in reverse,
  // the process object goes before its home directory does.
  testing::TempDir home;
  testing::QuorvelProcess app{home.path()};
};

TEST_P(MonitorCommands, FindsCancelsAndEndsAnotherSession) {
  const std::string id = connect();
  const std::unique_ptr<Client> other = client();
  const std::string marker = "monitor_probe_" + unique_suffix();
  other->send(sleep_sql(marker));
  wait_until_sleeping(other->id());

  const Json found = list("list_db_server_sessions", id, {{"search", marker}});
  ASSERT_EQ(found.size(), 1U) << found;
  EXPECT_EQ(found[0]["id"], other->id());
  EXPECT_EQ(found[0]["isOwn"], false);
  EXPECT_NE(found[0]["query"].get<std::string>().find(marker), std::string::npos);

  const auto started = std::chrono::steady_clock::now();
  const testing::CallAnswer cancelled = act("cancel_db_server_query", id, other->id());
  ASSERT_TRUE(cancelled.ok) << cancelled.value;
  EXPECT_TRUE(cancelled.value.is_null());
  const std::string cancel_error = other->finish();
  // The sleep would take 60 seconds, so a finish in under 30 shows that the cancel ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  // The message is checked on PostgreSQL alone. Both engines are held to the time limit above and
  // to the session answering a new statement below.
  if (postgres()) {
    EXPECT_NE(cancel_error.find("canceling statement due to user request"), std::string::npos);
  }
  EXPECT_EQ(other->rows("SELECT 7"), (Rows{{"7"}}));  // the session stays

  // Reuses the session that was just cancelled, so the second action has to end the session itself
  // and not merely its statement.
  other->send(sleep_sql(marker));
  wait_until_sleeping(other->id());
  const testing::CallAnswer ended = act("terminate_db_server_session", id, other->id());
  ASSERT_TRUE(ended.ok) << ended.value;
  EXPECT_FALSE(other->finish().empty());
  // Without this wait the listing below could still catch the session on its way out.
  wait_until_gone(other->id());
  for (const Json& session : list("list_db_server_sessions", id)) EXPECT_NE(session["id"], other->id());
}

TEST_P(MonitorCommands, RefusesOwnPoolSessionsInvalidIdsReadOnlyAndSqlite) {
  const std::string id = connect();
  const std::string own = app.ok("get_db_server_overview", Json{{"connectionId", id}}.dump())["currentSessionId"];
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(act("cancel_db_server_query", id, own).value,
            "Query error: Cannot cancel the query on the current Quorvel connection");
  EXPECT_EQ(act("terminate_db_server_session", id, own).value, "Query error: Cannot terminate the current Quorvel connection");

  // A statement of the program holds one pooled session; the actions run on
  // another and must still know it as the program's own.
  const std::string marker = "monitor_pool_" + unique_suffix();
  // `send_call` returns without waiting for the answer, which `answer(running)` collects later.
  // The 60-second timeout exceeds the 30-second sleep, so the program does not give up on the
  // statement first.
  const int running = app.send_call(
      "execute_query", Json{{"connectionId", id}, {"sql", sleep_sql(marker, 30)}, {"requestId", marker},
                            {"timeoutSecs", 60}, {"onEvent", "__CHANNEL__:1"}}
                           .dump());
  // The polling query contains the marker in its own text, so matching on text alone would find
  // the admin session too. Requiring the sleep state leaves that session out.
  const std::string busy_sql =
      postgres() ? "SELECT pid FROM pg_stat_activity WHERE wait_event = 'PgSleep' AND query LIKE '%" + marker + "%'"
                 : "SELECT ID FROM information_schema.PROCESSLIST WHERE STATE = 'User sleep' AND INFO LIKE '%" +
                       marker + "%'";
  wait_until(busy_sql);
  const std::string pooled = admin->rows(busy_sql).at(0).at(0);
  EXPECT_EQ(act("cancel_db_server_query", id, pooled).value,
            "Query error: Cannot cancel the query on the current Quorvel connection");
  // A leading plus still names the same session: for session 42, "+42" must be refused as the
  // program's own. Comparing the ids as text would miss it.
  EXPECT_EQ(act("terminate_db_server_session", id, "+" + pooled).value,
            "Query error: Cannot terminate the current Quorvel connection");
  // The statement can still be stopped by its request id, the program's own way to cancel, and the
  // pending call then reports the cancellation.
  app.ok("cancel_query", Json{{"requestId", marker}}.dump());
  EXPECT_EQ(app.answer(running).value, "Query error: Query cancelled");

  EXPECT_EQ(act("cancel_db_server_query", id, "abc").value, "Query error: Invalid session id");
  // A trailing blank makes the id invalid, although the leading plus above is accepted.
  EXPECT_EQ(act("terminate_db_server_session", id, "1 ").value, "Query error: Invalid session id");

  // The target is a session outside the program, so the refusals below come from the read-only
  // setting and not from the check for own sessions.
  const std::unique_ptr<Client> other = client();
  const std::string read_only = connect(true);
  EXPECT_EQ(act("cancel_db_server_query", read_only, other->id()).value,
            postgres() ? "This connection is read-only, so the function pg_cancel_backend cannot run. Turn off "
                         "read-only in the connection settings to allow it."
                       : "This connection is read-only, so KILL statements cannot run. Turn off read-only in the "
                         "connection settings to allow it.");
  // Read-only blocks the actions, not the views. The next line confirms that the target session
  // was left working.
  EXPECT_FALSE(list("list_db_server_sessions", read_only).empty());
  EXPECT_EQ(other->rows("SELECT 1"), (Rows{{"1"}}));

  std::ofstream(home.path() / "file.db").close();  // an empty file is an empty SQLite database
  const Json lite{{"projectId", "p"}, {"name", "f"}, {"dbType", "sqlite"}, {"host", ""}, {"port", 0},
                  {"username", ""}, {"database", (home.path() / "file.db").string()}, {"sslMode", "disable"},
                  {"pinned", false}, {"timeoutSecs", 30}};
  const std::string lite_id = app.ok("save_connection", Json{{"input", lite}}.dump()).at("id").get<std::string>();
  const std::string lite_request = Json{{"request", {{"connectionId", lite_id}, {"sessionId", "1"}}}}.dump();
  // The missing connection is reported before the engine is considered; the SQLite refusal appears
  // once the file is connected.
  EXPECT_EQ(app.err("list_db_server_sessions", lite_request), "Not connected");
  app.ok("connect", Json{{"id", lite_id}}.dump());
  const std::string refusal =
      "Query error: A SQLite file has no server: there are no sessions, locks, users or grants to show.";
  for (const char* command : {"list_db_server_sessions", "list_db_server_locks", "list_db_server_variables",
                              "list_db_server_storage", "cancel_db_server_query", "terminate_db_server_session"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(app.err(command, lite_request), refusal);
  }
  // These two commands take `connectionId` at the top level instead of inside `request`, hence the
  // separate loop.
  for (const char* command : {"get_db_server_overview", "list_db_server_metrics"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(app.err(command, Json{{"connectionId", lite_id}}.dump()), refusal);
  }
}

TEST_P(MonitorCommands, ListsTheWaitingLockFirstWithItsBlocker) {
  const std::string id = connect();
  const std::string table = postgres() ? "public.monitor_lock_" + unique_suffix() : "monitor_lock_" + unique_suffix();
  // InnoDB is named explicitly because the test needs row locks and reads the INNODB_ tables of
  // information_schema.
  admin->rows("CREATE TABLE " + table + " (id INT PRIMARY KEY, v INT)" + (postgres() ? "" : " ENGINE=InnoDB"));
  admin->rows("INSERT INTO " + table + " VALUES (1, 1)");
  const std::unique_ptr<Client> holder = client();
  const std::unique_ptr<Client> waiter = client();
  holder->rows(postgres() ? "BEGIN" : "START TRANSACTION");
  // The holder's transaction stays open, so it keeps the row lock until the ROLLBACK further down.
  holder->rows("SELECT * FROM " + table + " WHERE id = 1 FOR UPDATE");
  waiter->rows(postgres() ? "BEGIN" : "START TRANSACTION");
  // Sent without waiting, since this statement blocks until the holder lets go and would otherwise
  // hang the test thread.
  waiter->send("SELECT * FROM " + table + " WHERE id = 1 FOR UPDATE");
  // InnoDB fills its lock tables from a snapshot that it renews only when
  // nobody has read it for 100 ms, so polling faster would keep showing the
  // snapshot taken before the wait began.
  wait_until(postgres() ? "SELECT 1 FROM pg_locks WHERE pid = " + waiter->id() + " AND NOT granted"
                        : "SELECT 1 FROM information_schema.INNODB_LOCK_WAITS w JOIN information_schema.INNODB_TRX t ON "
                          "t.trx_id = w.requesting_trx_id WHERE t.trx_mysql_thread_id = " + waiter->id(),
             false, {holder->id(), waiter->id()}, std::chrono::milliseconds(postgres() ? 10 : 250));
  if (HasFatalFailure()) return;

  const Json locks = list("list_db_server_locks", id, {{"limit", 500}});
  std::optional<std::size_t> waiting_at, held_at, first_granted;
  for (std::size_t i = 0; i < locks.size(); ++i) {
    const Json& lock = locks[i];
    // Checked ahead of the table filter, so the order holds for the whole list. With waiting then
    // granted, `first_granted` becomes 1 and nothing fails; with granted then waiting, index 1
    // fails.
    if (lock["granted"] == true && !first_granted) first_granted = i;
    if (lock["granted"] == false) {
      EXPECT_FALSE(first_granted.has_value()) << "a waiting lock after a granted one: " << locks;
    }
    // The filter is left out on PostgreSQL, where a session waiting for a locked row waits on the
    // holder's transaction id, and such a lock names no table.
    if (!postgres() && lock["relation"] != table) continue;
    if (lock["sessionId"] == waiter->id() && lock["granted"] == false && !waiting_at) waiting_at = i;
    if (lock["sessionId"] == holder->id() && lock["granted"] == true && !held_at) held_at = i;
  }
  ASSERT_TRUE(waiting_at.has_value()) << locks;
  ASSERT_TRUE(held_at.has_value()) << locks;
  EXPECT_EQ(locks[*waiting_at]["waitSessionId"], holder->id());
  EXPECT_LT(*waiting_at, *held_at);

  // The order matters: the rollback frees the row, the waiter's SELECT then succeeds, and its own
  // rollback releases the locks that would block DROP TABLE.
  holder->rows("ROLLBACK");
  EXPECT_EQ(waiter->finish(), "");
  waiter->rows("ROLLBACK");
  admin->rows("DROP TABLE " + table);
}

TEST_P(MonitorCommands, ReadsOverviewVariablesStorageAndMetrics) {
  const std::string id = connect();
  const std::string table = "monitor_size_" + unique_suffix();
  admin->rows("CREATE TABLE " + table + " (id INT PRIMARY KEY)");
  admin->rows("INSERT INTO " + table + " VALUES (1)");

  const Json overview = app.ok("get_db_server_overview", Json{{"connectionId", id}}.dump());
  EXPECT_EQ(overview["engine"], GetParam().db_type);
  EXPECT_FALSE(overview["version"].get<std::string>().empty());
  EXPECT_TRUE(overview["uptimeSecs"].is_number()) << overview;
  EXPECT_GT(overview["connectionsActive"].get<std::uint32_t>(), 0U);
  EXPECT_GT(overview["connectionsMax"].get<std::uint32_t>(), 0U);
  EXPECT_GT(overview["dataSizeBytes"].get<std::uint64_t>(), 0U);
  EXPECT_TRUE(overview["diskFreeBytes"].is_null());
  EXPECT_FALSE(overview["currentSessionId"].get<std::string>().empty());
  EXPECT_EQ(overview["limitedAccess"], false);
  EXPECT_TRUE(overview["limitedMessage"].is_null());

  // The search ignores case and surrounding blanks. Longer names that contain the term may be
  // listed too, but the exact variable must be among them.
  const Json variables = list("list_db_server_variables", id, {{"search", " MAX_CONNECTIONS "}});
  ASSERT_FALSE(variables.empty());
  bool found = false;
  for (const Json& variable : variables) {
    EXPECT_NE(variable["name"].get<std::string>().find("max_connections"), std::string::npos) << variable;
    found = found || variable["name"] == "max_connections";
  }
  EXPECT_TRUE(found) << variables;
  // A limit of 0 is raised to 1 rather than meaning no rows or no limit.
  EXPECT_EQ(list("list_db_server_variables", id, {{"limit", 0}}).size(), 1U);

  // The storage list takes no notice of `search`: the database must appear although its name has
  // nothing to do with the term.
  const Json storage = list("list_db_server_storage", id, {{"search", "ignored"}});
  bool database_listed = false;
  for (const Json& item : storage) {
    if (item["scope"] == (postgres() ? "database" : "schema") && item["name"] == server.record.database) {
      database_listed = item["sizeBytes"].get<std::uint64_t>() > 0;
    }
  }
  EXPECT_TRUE(database_listed) << storage;

  std::vector<std::string> categories;
  for (const Json& metric : app.ok("list_db_server_metrics", Json{{"connectionId", id}}.dump())) {
    const std::string category = metric["category"];
    // Keeps each category at its first appearance, so the comparison below checks the order of the
    // groups as well as their names.
    if (std::find(categories.begin(), categories.end(), category) == categories.end()) categories.push_back(category);
  }
  const std::vector<std::string> expected =
      postgres() ? std::vector<std::string>{"general", "connections", "io", "transactions", "tuples"}
                 : std::vector<std::string>{"general", "connections", "queries", "innodb"};
  EXPECT_EQ(categories, expected);
  admin->rows("DROP TABLE " + table);
}

// An account that may not read the statistics: PostgreSQL's overview is
// marked limited, MariaDB's lock view is empty; nothing fails. PostgreSQL
// lets every role read pg_stat_database, so the role finds a view of that
// name it may not read first on its search path.
TEST_P(MonitorCommands, LowPrivilegeAccountsGetLimitedViewsNotFailures) {
  const std::string login = "monitor_low_" + unique_suffix();
  const std::string password = "pw-" + login;
  if (postgres()) {
    admin->rows("CREATE ROLE " + login + " LOGIN PASSWORD '" + password + "'");
    // Naming pg_catalog last matters, because PostgreSQL searches it first when the path leaves it
    // out, and the role would then find the real view. USAGE lets the role find the substitute,
    // but without SELECT, reading it fails.
    admin->rows("CREATE SCHEMA " + login + "; CREATE VIEW " + login +
                ".pg_stat_database AS SELECT * FROM pg_catalog.pg_stat_database; GRANT USAGE ON SCHEMA " + login +
                " TO " + login + "; ALTER ROLE " + login + " SET search_path = " + login + ", pg_catalog");
  } else {
    // MariaDB accounts are pairs of user and host, and a local client may be matched under either
    // name, so both are created and later dropped.
    for (const char* host : {"127.0.0.1", "localhost"}) {
      admin->rows("CREATE USER '" + login + "'@'" + host + "' IDENTIFIED BY '" + password + "'");
      admin->rows("GRANT SELECT ON " + server.record.database + ".* TO '" + login + "'@'" + host + "'");
    }
  }
  const std::string id = connect(false, login, password);
  const Json overview = app.ok("get_db_server_overview", Json{{"connectionId", id}}.dump());
  if (postgres()) {
    EXPECT_EQ(overview["limitedAccess"], true) << overview;
    EXPECT_EQ(overview["limitedMessage"], "Limited access to database statistics");
    EXPECT_TRUE(overview["uptimeSecs"].is_null());
  } else {
    EXPECT_EQ(overview["limitedAccess"], false) << overview;
    EXPECT_EQ(list("list_db_server_locks", id), Json::array());
  }
  EXPECT_FALSE(overview["currentSessionId"].get<std::string>().empty());
  EXPECT_FALSE(list("list_db_server_sessions", id).is_null());
  // Closes the program's connection under this account before the account is removed.
  app.ok("disconnect", Json{{"id", id}}.dump());
  if (postgres()) {
    // The schema goes first because PostgreSQL refuses to drop a role that still holds privileges
    // on an object. CASCADE takes the view along.
    admin->rows("DROP SCHEMA " + login + " CASCADE; DROP ROLE " + login);
  } else {
    for (const char* host : {"127.0.0.1", "localhost"}) admin->rows("DROP USER '" + login + "'@'" + host + "'");
  }
}

// Runs every test once per engine, with the label as the last part of the name, as in
// Servers/MonitorCommands.FindsCancelsAndEndsAnotherSession/MariaDB.
INSTANTIATE_TEST_SUITE_P(Servers, MonitorCommands,
                         ::testing::Values(Engine{"QUORVEL_TEST_PG", db::DbType::kPostgresql, "postgresql", "PostgreSQL"},
                                           Engine{"QUORVEL_TEST_MY", db::DbType::kMariadb, "mariadb", "MariaDB"}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace quorvel
