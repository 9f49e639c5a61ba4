/*
 * Checks how a script's statements are run, and how a script file is read, without a database
 * engine. The fixture hands run_script_statements a ScriptShape, a callback that lends out the
 * fake session or throws, and the run options. Each run is then judged from three sides: the
 * progress calls, the statements left in the session's `applied` list, and the returned
 * ScriptSummary or thrown AppError. The session, the progress list and the shape live as long as
 * one test, so a test that runs twice carries state from the first run into the second.
 */
#include "sql_script/script_file.hpp"
#include "sql_script/script_run.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "core/app_error.hpp"
#include "db/provider/script_shape.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::sql_script {
namespace {

// An engine session over a list of "applied" statements: statements named in
// `failing` fail; a transaction keeps its statements aside until commit.
class FakeSession : public ScriptSession {
 public:
  // A failing statement throws before it is recorded, so it shows up in neither list. A statement
  // starting with lower-case "select" reports 0 affected rows and any other reports 2, so "insert
  // a" plus "select c" sums to 2.
  StatementOutcome run(std::string_view statement) override {
    if (failing.contains(std::string(statement))) throw core::AppError::query("no such table: x");
    (in_transaction ? pending : applied).emplace_back(statement);
    const bool rows = statement.starts_with("select");
    return StatementOutcome{.returned_rows = rows, .rows_affected = rows ? 0 : 2};
  }
  // Throws before the flag is set, so a failed begin leaves the session outside a transaction.
  void begin() override {
    if (failing_step == "begin") throw core::AppError::query("cannot start a transaction");
    in_transaction = true;
  }
  // Both failures throw before anything is moved or reset: `pending` stays filled and
  // `in_transaction` stays true. Only rollback() clears them then, so a test that finds the flag
  // false after a failed commit knows the runner rolled back.
  void commit() override {
    if (failing_step == "commit") throw core::AppError::query("FOREIGN KEY constraint failed");
    if (failing_step == "commit timeout") throw core::AppError::query_timeout();
    applied.insert(applied.end(), pending.begin(), pending.end());
    pending.clear();
    in_transaction = false;
  }
  // Counts every call, even one made with no transaction open, so a needless rollback would show
  // in the count.
  void rollback() noexcept override {
    pending.clear();
    in_transaction = false;
    ++rollbacks;
  }

  std::set<std::string> failing{};
  std::string failing_step{};  // "begin", "commit" or "commit timeout"
  std::vector<std::string> applied{};
  std::vector<std::string> pending{};
  bool in_transaction = false;
  int rollbacks = 0;
};

struct Recorded {
  std::vector<std::string> events{};  // "progress n/t" and "run <sql>"
};

class ScriptRun : public ::testing::Test {
 protected:
  // Builds the options from the two switches and records each progress call as "current/total",
  // with statements numbered from 1.
  ScriptSummary run(bool wrap, bool stop_on_error) {
    ScriptRunOptions options{.wrap_in_transaction = wrap,
                             .stop_on_error = stop_on_error,
                             .progress = [this](std::uint32_t current, std::uint32_t total, std::string_view) {
                               progress.push_back(std::to_string(current) + "/" + std::to_string(total));
                             }};
    return run_with(options);
  }
  ScriptSummary run_with(const ScriptRunOptions& options) {
    return run_script_statements(
        shape,
        [this](const std::function<void(ScriptSession&)>& work) {
          // Throws before the session is touched, as when no connection can be had. The exception
          // is a copy, so the stored error stays in place for a later run.
          if (connection_error) throw *connection_error;
          work(session);
        },
        options);
  }

  FakeSession session;
  db::ScriptShape shape{.statements = {"insert a", "insert b", "select c"}};
  // Refers into `shape`, so it must be declared after it. Tests that push to or clear this list
  // change what run_with() passes on.
  std::vector<std::string>& statements = shape.statements;
  std::vector<std::string> progress;
  std::optional<core::AppError> connection_error{};
};

// Without a transaction "insert a" stays applied. The missing "3/3" shows that the third statement
// is not even announced once the second has failed.
TEST_F(ScriptRun, StopsAtTheFirstFailureAndKeepsWhatRan) {
  session.failing = {"insert b"};
  const ScriptSummary summary = run(false, true);
  EXPECT_EQ(progress, (std::vector<std::string>{"1/3", "2/3"}));
  EXPECT_EQ(session.applied, (std::vector<std::string>{"insert a"}));
  EXPECT_EQ(summary.executed, 1U);
  EXPECT_EQ(summary.rows_affected, 2U);
  EXPECT_EQ(summary.failed_at, 2U);
  // Stops the test here if there is no error, because the next checks dereference it.
  ASSERT_TRUE(summary.error);
  EXPECT_TRUE(summary.error->starts_with("Statement 2 of 3 failed (1 already applied).\n--- SQL ---\ninsert b\n"))
      << *summary.error;
  EXPECT_TRUE(summary.error->ends_with("--- Error ---\nno such table: x")) << *summary.error;
}

// The failure leaves no trace in the summary: `executed` is 2 of 3, and both `failed_at` and
// `error` stay empty.
TEST_F(ScriptRun, ContinuesPastFailuresWhenAsked) {
  session.failing = {"insert b"};
  const ScriptSummary summary = run(false, false);
  EXPECT_EQ(progress, (std::vector<std::string>{"1/3", "2/3", "3/3"}));
  EXPECT_EQ(summary.executed, 2U);
  EXPECT_EQ(summary.rows_affected, 2U);  // the select adds nothing
  EXPECT_EQ(summary.failed_at, std::nullopt);
  EXPECT_EQ(summary.error, std::nullopt);
}

// Progress runs on to "4/4" although statement 3 fails. The error text counts the two inserts that
// succeeded before it, while the summary counts 0 because the rollback took them back.
TEST_F(ScriptRun, OneTransactionLeavesNothingBehindAndNamesTheFailingStatement) {
  statements.push_back("insert d");
  session.failing = {"select c"};
  const ScriptSummary summary = run(true, false);
  EXPECT_EQ(progress, (std::vector<std::string>{"1/4", "2/4", "3/4", "4/4"}));
  EXPECT_TRUE(session.applied.empty());
  EXPECT_EQ(session.rollbacks, 1);
  EXPECT_EQ(summary.executed, 0U);
  EXPECT_EQ(summary.rows_affected, 0U);
  EXPECT_EQ(summary.failed_at, 3U);
  EXPECT_TRUE(summary.error->starts_with("Statement 3 of 4 failed (2 already applied)."));

  // Reuses the session, so the 4 applied statements also show that the first run's pending inserts
  // were dropped; otherwise they would be committed here too.
  session.failing.clear();
  const ScriptSummary committed = run(true, true);
  EXPECT_EQ(session.applied.size(), 4U);
  EXPECT_EQ(committed.executed, 4U);
  // The three inserts reported 2 rows each, yet a committed transaction reports 0 rather than 6
  // with this shape.
  EXPECT_EQ(committed.rows_affected, 0U);
}

// With `counts_like_oracle` the summary keeps the 1 statement and 2 rows that ran before the
// failure, although the rollback leaves nothing applied.
TEST_F(ScriptRun, OracleCountsWhatRanInsideAFailedTransaction) {
  shape.counts_like_oracle = true;
  session.failing = {"insert b"};
  const ScriptSummary summary = run(true, true);
  EXPECT_EQ(summary.executed, 1U);
  EXPECT_EQ(summary.rows_affected, 2U);
  EXPECT_EQ(summary.failed_at, 2U);
  EXPECT_TRUE(session.applied.empty());
}

// A transaction that cannot begin, commit or get its connection ends like one
// whose statement failed: announced, reported in the summary, nothing applied.
TEST_F(ScriptRun, ATransactionFailingAroundItsStatementsEndsTheRun) {
  shape.transaction_failure_ends_run = true;
  shape.connection_failure_ends_run = true;
  struct Case {
    std::string_view what;
    std::string failing_step;
    std::optional<core::AppError> connection_error;
    std::uint32_t failed_at;
    std::string_view error_start;
    std::string_view error_end;
  };
  // A failure before the first statement, from the connection or begin, is pinned on statement 1.
  // A failed commit is pinned on the last one, so it reads "Statement 3 of 3" with 2 already
  // applied.
  for (const Case& c : std::initializer_list<Case>{
           {"connection", "", core::AppError::connection("connection refused"), 1,
            "Statement 1 of 3 failed (0 already applied).\n--- SQL ---\ninsert a\n", "--- Error ---\nconnection refused"},
           {"begin", "begin", std::nullopt, 1, "Statement 1 of 3 failed (0 already applied).\n--- SQL ---\ninsert a\n",
            "--- Error ---\ncannot start a transaction"},
           {"commit", "commit", std::nullopt, 3, "Statement 3 of 3 failed (2 already applied).\n--- SQL ---\nselect c\n",
            "--- Error ---\nFOREIGN KEY constraint failed"},
       }) {
    SCOPED_TRACE(c.what);
    // The fixture is shared by all cases, so progress has to be emptied; `applied` needs no reset
    // because each case must leave it empty.
    progress.clear();
    session.failing_step = c.failing_step;
    connection_error = c.connection_error;
    const ScriptSummary summary = run(true, true);
    // All three statements are announced even when the connection fails and none of them could
    // run.
    EXPECT_EQ(progress, (std::vector<std::string>{"1/3", "2/3", "3/3"}));
    EXPECT_TRUE(session.applied.empty());
    EXPECT_FALSE(session.in_transaction);
    EXPECT_EQ(summary.total_statements, 3U);
    EXPECT_EQ(summary.executed, 0U);
    EXPECT_EQ(summary.rows_affected, 0U);
    EXPECT_EQ(summary.failed_at, c.failed_at);
    ASSERT_TRUE(summary.error);
    EXPECT_TRUE(summary.error->starts_with(c.error_start)) << *summary.error;
    EXPECT_TRUE(summary.error->ends_with(c.error_end)) << *summary.error;
  }
}

// Where the engine does not report them in the summary (Oracle's COMMIT and
// pool, SQLite's lock, any run without a transaction), and when the deadline
// caused them, these failures stay errors of the command.
TEST_F(ScriptRun, FailuresAroundTheStatementsOtherwiseFailTheCommand) {
  // `ends_run` sets both shape flags at once; `display` is the full text of the error that must be
  // thrown.
  struct Case {
    std::string_view what;
    bool wrap;
    bool ends_run;
    std::string failing_step;
    std::optional<core::AppError> connection_error;
    std::string_view display;
  };
  // The first two cases have the flags off. The third has them on but runs without a transaction,
  // and the last two have them on but fail with a timeout, so in these the flags must not turn the
  // error into a summary.
  for (const Case& c : std::initializer_list<Case>{
           {"commit, engine commits itself", true, false, "commit", std::nullopt,
            "Query error: FOREIGN KEY constraint failed"},
           {"connection, engine holds its own", true, false, "", core::AppError::connection("pool closed"),
            "Connection error: pool closed"},
           {"connection, no transaction", false, true, "", core::AppError::connection("pool closed"),
            "Connection error: pool closed"},
           {"connection, deadline", true, true, "", core::AppError::query_timeout(), "Query error: Query timeout"},
           {"commit, deadline", true, true, "commit timeout", std::nullopt, "Query error: Query timeout"},
       }) {
    SCOPED_TRACE(c.what);
    shape.transaction_failure_ends_run = c.ends_run;
    shape.connection_failure_ends_run = c.ends_run;
    session.failing_step = c.failing_step;
    connection_error = c.connection_error;
    try {
      run(c.wrap, true);
      // Reached only if the run returned a summary. It records a failure without leaving the loop,
      // so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const core::AppError& error) {
      EXPECT_EQ(error.display(), c.display);
    }
    EXPECT_TRUE(session.applied.empty());
    EXPECT_FALSE(session.in_transaction);
  }
}

// Even with a transaction asked for, an empty list gives a default-constructed summary and no
// progress call.
TEST_F(ScriptRun, EmptyListTouchesNothing) {
  statements.clear();
  EXPECT_EQ(run(true, true), ScriptSummary{});
  EXPECT_FALSE(session.in_transaction);
  EXPECT_TRUE(progress.empty());
}

TEST_F(ScriptRun, ATimedOutRunFailsInsteadOfReporting) {
  bool expired = false;
  session.failing = {"insert b"};
  // The deadline passes when statement 2 is announced, and that same statement is set to fail. The
  // timeout must win: the run throws instead of returning a summary about "insert b", while
  // "insert a" stays applied.
  ScriptRunOptions options{.progress = [&](std::uint32_t current, std::uint32_t, std::string_view) {
                             expired = current == 2;
                           },
                           .timed_out = [&] { return expired; }};
  try {
    run_with(options);
    ADD_FAILURE() << "no error";
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.display(), "Query error: Query timeout");
  }
  EXPECT_EQ(session.applied, (std::vector<std::string>{"insert a"}));
}

TEST(ScriptFile, DropsTheByteOrderMarkAndRefusesOtherEncodings) {
  testing::TempDir temp;
  const auto path = (temp.path() / "s.sql").string();
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read.
  std::ofstream(path, std::ios::binary) << "\xEF\xBB\xBFselect 1;";
  EXPECT_EQ(read_script_file(path), "select 1;");
  // The byte 0xFF cannot occur in UTF-8, so the text is refused rather than converted.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "\xFF\xFEs\0e\0";
  try {
    read_script_file(path);
    ADD_FAILURE() << "read";
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.display(), "Store error: stream did not contain valid UTF-8");
  }
  EXPECT_THROW(read_script_file((temp.path() / "missing.sql").string()), core::AppError);
}

}  // namespace
}  // namespace quorvel::sql_script
