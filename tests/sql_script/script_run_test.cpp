#include "sql_script/script_run.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "core/app_error.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::sql_script {
namespace {

// An engine session over a list of "applied" statements: statements named in
// `failing` fail; a transaction keeps its statements aside until commit.
class FakeSession : public ScriptSession {
 public:
  StatementOutcome run(std::string_view statement) override {
    if (failing.contains(std::string(statement))) throw core::AppError::query("no such table: x");
    (in_transaction ? pending : applied).emplace_back(statement);
    const bool rows = statement.starts_with("select");
    return StatementOutcome{.returned_rows = rows, .rows_affected = rows ? 0 : 2};
  }
  void begin() override { in_transaction = true; }
  void commit() override {
    applied.insert(applied.end(), pending.begin(), pending.end());
    pending.clear();
    in_transaction = false;
  }
  void rollback() noexcept override {
    pending.clear();
    in_transaction = false;
    ++rollbacks;
  }
  bool announces_all_first() const override { return all_first; }
  bool counts_like_oracle() const override { return oracle; }

  std::set<std::string> failing{};
  std::vector<std::string> applied{};
  std::vector<std::string> pending{};
  bool in_transaction = false;
  bool all_first = false;
  bool oracle = false;
  int rollbacks = 0;
};

struct Recorded {
  std::vector<std::string> events{};  // "progress n/t" and "run <sql>"
};

class ScriptRun : public ::testing::Test {
 protected:
  ScriptSummary run(bool wrap, bool stop_on_error) {
    ScriptRunOptions options{.wrap_in_transaction = wrap,
                             .stop_on_error = stop_on_error,
                             .progress = [this](std::uint32_t current, std::uint32_t total, std::string_view) {
                               progress.push_back(std::to_string(current) + "/" + std::to_string(total));
                             }};
    return run_script_statements(session, statements, options);
  }

  FakeSession session;
  std::vector<std::string> statements = {"insert a", "insert b", "select c"};
  std::vector<std::string> progress;
};

TEST_F(ScriptRun, StopsAtTheFirstFailureAndKeepsWhatRan) {
  session.failing = {"insert b"};
  const ScriptSummary summary = run(false, true);
  EXPECT_EQ(progress, (std::vector<std::string>{"1/3", "2/3"}));
  EXPECT_EQ(session.applied, (std::vector<std::string>{"insert a"}));
  EXPECT_EQ(summary.executed, 1U);
  EXPECT_EQ(summary.rows_affected, 2U);
  EXPECT_EQ(summary.failed_at, 2U);
  ASSERT_TRUE(summary.error);
  EXPECT_TRUE(summary.error->starts_with("Statement 2 of 3 failed (1 already applied).\n--- SQL ---\ninsert b\n"))
      << *summary.error;
  EXPECT_TRUE(summary.error->ends_with("--- Error ---\nno such table: x")) << *summary.error;
}

TEST_F(ScriptRun, ContinuesPastFailuresWhenAsked) {
  session.failing = {"insert b"};
  const ScriptSummary summary = run(false, false);
  EXPECT_EQ(progress, (std::vector<std::string>{"1/3", "2/3", "3/3"}));
  EXPECT_EQ(summary.executed, 2U);
  EXPECT_EQ(summary.rows_affected, 2U);  // the select adds nothing
  EXPECT_EQ(summary.failed_at, std::nullopt);
  EXPECT_EQ(summary.error, std::nullopt);
}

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

  session.failing.clear();
  const ScriptSummary committed = run(true, true);
  EXPECT_EQ(session.applied.size(), 4U);
  EXPECT_EQ(committed.executed, 4U);
  EXPECT_EQ(committed.rows_affected, 0U);
}

TEST_F(ScriptRun, OracleCountsWhatRanInsideAFailedTransaction) {
  session.oracle = true;
  session.failing = {"insert b"};
  const ScriptSummary summary = run(true, true);
  EXPECT_EQ(summary.executed, 1U);
  EXPECT_EQ(summary.rows_affected, 2U);
  EXPECT_EQ(summary.failed_at, 2U);
  EXPECT_TRUE(session.applied.empty());
}

TEST_F(ScriptRun, EmptyListTouchesNothing) {
  statements.clear();
  EXPECT_EQ(run(true, true), ScriptSummary{});
  EXPECT_FALSE(session.in_transaction);
  EXPECT_TRUE(progress.empty());
}

TEST_F(ScriptRun, ATimedOutRunFailsInsteadOfReporting) {
  bool expired = false;
  session.failing = {"insert b"};
  ScriptRunOptions options{.progress = [&](std::uint32_t current, std::uint32_t, std::string_view) {
                             expired = current == 2;
                           },
                           .timed_out = [&] { return expired; }};
  try {
    run_script_statements(session, statements, options);
    ADD_FAILURE() << "no error";
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.display(), "Query error: Query timeout");
  }
  EXPECT_EQ(session.applied, (std::vector<std::string>{"insert a"}));
}

TEST(ScriptFile, DropsTheByteOrderMarkAndRefusesOtherEncodings) {
  testing::TempDir temp;
  const auto path = (temp.path() / "s.sql").string();
  std::ofstream(path, std::ios::binary) << "\xEF\xBB\xBFselect 1;";
  EXPECT_EQ(read_script_file(path), "select 1;");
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
