// SQL scripts on SQL Server through the fake client: the three run modes with
// their progress calls and summaries, GO batches counted as statements, and
// the walk that flattens statements into batches.

#include <gtest/gtest.h>

#include "core/app_error.hpp"
#include "core/runtime.hpp"
#include "db/sqlserver/sqlserver_provider.hpp"
#include "fakes/fake_sqlserver.hpp"
#include "sql_script/script_connection.hpp"
#include "db/connection/connection_target.hpp"

namespace quorvel::sql_script {
namespace {

// The last statement has no semicolon, so the splitter must also end a statement at the end of the
// text. Each of the four needs a response under its exact text without the semicolon. The DELETE
// is the one whose response the mode cases switch between failure and success.
constexpr const char* kScript =
    "UPDATE t SET a = 1;\n"
    "SELECT a FROM t;\n"
    "DELETE FROM missing;\n"
    "INSERT INTO t VALUES (2)";

// Expected for a failure at statement 3, both with and without a transaction. "2 already applied"
// counts the statements that had succeeded when the error came, so the text stays the same when a
// rollback leaves the summary's executed at 0.
constexpr const char* kFailure =
    "Statement 3 of 4 failed (2 already applied).\n--- SQL ---\nDELETE FROM missing\n--- Error ---\nInvalid object "
    "name 'missing'.";

// Each test gets a connection opened against its own fake server. Tests run a script and then
// compare what was announced, what was sent and what the summary says.
struct SqlServerScript : ::testing::Test {
  core::Runtime runtime;
  std::shared_ptr<fakes::FakeSqlServer> server = std::make_shared<fakes::FakeSqlServer>();
  db::LiveConnection connection;
  // Length of the server's request log at the start of the stretch under test. Both progress and
  // sent() subtract it, so a test that runs several scripts must move it forward before each one.
  std::size_t probe_requests = 0;
  // "n/t@k": statement n of t announced when k requests had reached the server.
  std::vector<std::string> progress;
  // Statement texts in the order they were announced, kept apart from the "n/t@k" entries.
  std::vector<std::string> announced;

  // The version answer has to be registered before the open, which sends that query as its probe.
  // The baseline is taken after the open, so the probe stays out of the counts.
  void SetUp() override {
    server->respond("SELECT @@VERSION", {.result_sets = {{.columns = {fakes::fake_column("", "nvarchar")},
                                                          .rows = {{fakes::text_cell("Microsoft SQL Server 2022")}}}}});
    // Distinct counts make the sum readable: 3 from the UPDATE plus 1 from the INSERT gives the 4
    // rows affected when the script continues past the error.
    server->respond("UPDATE t SET a = 1", {.row_counts = {3}});
    // Two rows come back here, so counting returned rows as affected ones would turn an expected 3
    // into 5.
    server->respond("SELECT a FROM t", {.result_sets = {{.columns = {fakes::fake_column("a")},
                                                         .rows = {{fakes::int_cell(1)}, {fakes::int_cell(1)}}}}});
    server->respond("INSERT INTO t VALUES (2)", {.row_counts = {1}});
    connection.provider = db::open_sqlserver_with(
        db::ConnectionTarget{.db_type = db::DbType::kSqlserver, .host = "h", .port = 1433, .username = "sa",
                                .database = "shop", .timeout_secs = 30},
        "secret", server);
    probe_requests = server->requests().size();
  }

  // Runs a script with a callback that notes how far the server had got at each announcement.
  // Progress and announced are appended to, not cleared, so a second run in one test has to clear
  // them first.
  ScriptSummary run(std::string_view text, ScriptMode mode, std::uint32_t timeout_secs = 30) {
    return run_script_on_connection(
        runtime, connection, text, timeout_secs, mode,
        [this](std::uint32_t current, std::uint32_t total, std::string_view statement) {
          // "3/4@2" means the third statement was announced when two requests had gone out, which
          // proves that the announcement comes before the statement itself is sent.
          progress.push_back(std::to_string(current) + "/" + std::to_string(total) + "@" +
                             std::to_string(server->requests().size() - probe_requests));
          // The callback receives a view, so the text is copied into a string that outlives the
          // call.
          announced.emplace_back(statement);
        });
  }

  // (kind, text) of the requests sent after the connection was opened.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    auto all = server->requests();
    for (auto it = all.begin() + static_cast<std::ptrdiff_t>(probe_requests); it != all.end(); ++it)
      out.push_back(it->kind + " " + it->sql);
    return out;
  }
};

// Without a transaction, each statement is announced just before it is sent, so the number after @
// rises. With one, the four announcements come before BEGIN TRANSACTION, hence @0 throughout, even
// when statement 3 then fails. A transaction also ends at the first failure although stop_on_error
// is false: the INSERT is not sent and a rollback follows. Its rows_affected is expected to be 0
// even after a commit.
TEST_F(SqlServerScript, RunsInEachModeWithItsProgressAndSummary) {
  struct Case {
    const char* name;
    ScriptMode mode;
    bool delete_fails;
    std::vector<std::string> progress;
    std::vector<std::string> sent;
    ScriptSummary summary;
  };
  // Closes each of these runs, even after an explicit COMMIT or ROLLBACK. The @@TRANCOUNT test
  // makes it harmless when no transaction is open.
  const std::string reset = "batch IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION";
  const std::vector<Case> cases{
      {"stop on error",
       {.wrap_in_transaction = false, .stop_on_error = true},
       true,
       {"1/4@0", "2/4@1", "3/4@2"},
       {"executesql UPDATE t SET a = 1", "batch SELECT a FROM t", "executesql DELETE FROM missing", reset},
       {.total_statements = 4, .executed = 2, .rows_affected = 3, .failed_at = 3, .error = kFailure}},
      {"continue after errors",
       {.wrap_in_transaction = false, .stop_on_error = false},
       true,
       {"1/4@0", "2/4@1", "3/4@2", "4/4@3"},
       {"executesql UPDATE t SET a = 1", "batch SELECT a FROM t", "executesql DELETE FROM missing",
        "executesql INSERT INTO t VALUES (2)", reset},
       // Rows a statement returned are not counted.
       {.total_statements = 4, .executed = 3, .rows_affected = 4}},
      {"one transaction, failing",
       {.wrap_in_transaction = true, .stop_on_error = false},
       true,
       {"1/4@0", "2/4@0", "3/4@0", "4/4@0"},
       {"batch BEGIN TRANSACTION", "executesql UPDATE t SET a = 1", "batch SELECT a FROM t",
        "executesql DELETE FROM missing", "batch ROLLBACK TRANSACTION", reset},
       {.total_statements = 4, .executed = 0, .rows_affected = 0, .failed_at = 3, .error = kFailure}},
      {"one transaction, succeeding",
       {.wrap_in_transaction = true, .stop_on_error = true},
       false,
       {"1/4@0", "2/4@0", "3/4@0", "4/4@0"},
       {"batch BEGIN TRANSACTION", "executesql UPDATE t SET a = 1", "batch SELECT a FROM t",
        "executesql DELETE FROM missing", "executesql INSERT INTO t VALUES (2)", "batch COMMIT TRANSACTION", reset},
       {.total_statements = 4, .executed = 4, .rows_affected = 0}},
  };
  // The cases share one connection, so each also checks that the run before it left the session
  // usable, including after a failed statement.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Registered anew for each case: the last one needs success to replace the failure that the
    // earlier ones set for the same text.
    server->respond("DELETE FROM missing",
                    c.delete_fails ? fakes::FakeSqlServerResponse{.error = "Invalid object name 'missing'."}
                                   : fakes::FakeSqlServerResponse{.row_counts = {0}});
    probe_requests = server->requests().size();
    progress.clear();
    ScriptSummary summary = run(kScript, c.mode);
    // The elapsed time differs from run to run, and the summary is compared as a whole.
    summary.duration_ms = 0;
    EXPECT_EQ(summary, c.summary);
    EXPECT_EQ(progress, c.progress);
    EXPECT_EQ(sent(), c.sent);
  }
  // Every run went back to the pool with no transaction open.
  EXPECT_EQ(server->sessions_opened(), 1);
  EXPECT_EQ(server->requests().back().open_transactions, 0);
}

// GO is recognised in lower case and with blanks around it. The closing GO adds no empty batch, so
// the total is 2. Each batch is announced and sent on its own, and the 3 affected rows come from
// the UPDATE's response.
TEST_F(SqlServerScript, GoLinesCutAStatementIntoBatchesThatAreCountedAndNumbered) {
  const ScriptSummary summary = run("SELECT 1\nGO\nUPDATE t SET a = 1\n  go  \n", {});
  EXPECT_EQ(summary.total_statements, 2u);
  EXPECT_EQ(summary.executed, 2u);
  EXPECT_EQ(summary.rows_affected, 3u);
  EXPECT_EQ(progress, (std::vector<std::string>{"1/2@0", "2/2@1"}));
  EXPECT_EQ(announced, (std::vector<std::string>{"SELECT 1", "UPDATE t SET a = 1"}));
  EXPECT_EQ(sent(), (std::vector<std::string>{"batch SELECT 1", "executesql UPDATE t SET a = 1",
                                              "batch IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION"}));
}

// The first batch only reads, yet it is not sent either: the script is judged as a whole before
// the first announcement. Judging batch by batch would let SELECT 1 through.
TEST_F(SqlServerScript, ReadOnlyConnectionRefusesAWritingScriptBeforeAnythingRuns) {
  connection.read_only = true;
  EXPECT_THROW(run("SELECT 1\nGO\nDELETE FROM t", {}), core::AppError);
  EXPECT_TRUE(progress.empty());
  EXPECT_TRUE(sent().empty());
}

// The UPDATE gets no answer within the one-second limit passed to run. Neither a rollback nor the
// usual reset batch follows; the session is closed instead of being reused with a request still
// pending.
TEST_F(SqlServerScript, TransactionPastTheDeadlineTimesOutWithNothingMoreSent) {
  server->respond("UPDATE t SET a = 1", {.hang = true});
  try {
    run(kScript, {.wrap_in_transaction = true}, 1);
    FAIL() << "no time-out";
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.display(), "Query error: Query timeout");
  }
  EXPECT_EQ(sent(), (std::vector<std::string>{"batch BEGIN TRANSACTION", "executesql UPDATE t SET a = 1"}));
  EXPECT_EQ(server->sessions_closed(), 1);
}

// Calls the walk until it returns nothing, then once more to check that an exhausted walk stays
// exhausted.
TEST(NextGoBatch, FlattensStatementsIntoTheirBatchesInOrder) {
  struct Case {
    std::vector<std::string> statements;
    std::vector<std::string> batches;
  };
  // CRLF line ends leave no stray carriage return in a batch. In the last case the blank statement
  // yields no batch, a statement that is nothing but GO is passed on as it stands, and "GO 2" does
  // not count as a separator, so it remains part of its batch's text.
  for (const Case& c : std::initializer_list<Case>{
           {{}, {}},
           {{"SELECT 1", "SELECT 2\nGO\nSELECT 3"}, {"SELECT 1", "SELECT 2", "SELECT 3"}},
           {{"A\r\nGO\r\nB", "C\ngo\nD"}, {"A", "B", "C", "D"}},
           {{"\n \n", "GO", "SELECT 4\nGO 2"}, {"GO", "SELECT 4\nGO 2"}},
       }) {
    SCOPED_TRACE(::testing::PrintToString(c.statements));
    db::sqlserver::GoBatchWalk walk{.statements = c.statements};
    std::vector<std::string> batches;
    while (auto batch = db::sqlserver::next_go_batch(walk)) batches.push_back(*batch);
    EXPECT_EQ(batches, c.batches);
    EXPECT_FALSE(db::sqlserver::next_go_batch(walk));
  }
}

// next_statement is the index of the next statement to cut, not of the one whose batches are being
// handed out. It becomes 1 as soon as "A" is returned, stays 1 while "B" is still left over from
// statement 0, and moves to 2 only when "C" is reached.
TEST(NextGoBatch, CutsAStatementOnlyWhenItIsReached) {
  const std::vector<std::string> statements{"A\nGO\nB", "C"};
  db::sqlserver::GoBatchWalk walk{.statements = statements};
  EXPECT_EQ(db::sqlserver::next_go_batch(walk), "A");
  EXPECT_EQ(walk.next_statement, 1u);
  EXPECT_EQ(db::sqlserver::next_go_batch(walk), "B");
  EXPECT_EQ(walk.next_statement, 1u);
  EXPECT_EQ(db::sqlserver::next_go_batch(walk), "C");
  EXPECT_EQ(walk.next_statement, 2u);
}

}  // namespace
}  // namespace quorvel::sql_script
