// Row edits, change sets and scripts on Oracle, over the stand-in client:
// what reaches the session (statement texts, bound values, COMMIT and
// ROLLBACK) and what the caller is told.

#include <gtest/gtest.h>

#include <thread>

#include "core/app_error.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "db/oracle/oracle_provider.hpp"
#include "db/provider/row_edit_ops.hpp"
#include "db/sql/row_change_json.hpp"
#include "fakes/fake_oracle.hpp"
#include "sql_script/script_connection.hpp"
#include "db/connection/connection_target.hpp"

namespace quorvel::db {
namespace {

using fakes::FakeOracle;
using fakes::FakeOracleCall;

// Parsing and dumping again gives the edit functions text as the JSON library writes it, whatever
// the spacing of the test's literal.
core::RawJson json(std::string_view text) { return core::RawJson{core::parse_json(text).dump()}; }
JsonMembers members(std::string_view text) { return core::read_json_text<JsonMembers>(text); }
BoundValue bound(BoundKind kind, std::string text) { return BoundValue{.kind = kind, .text = std::move(text)}; }
// The session is fixed at 1, so comparing a whole call also checks that the statement ran on the
// first session and not on a later one.
FakeOracleCall execute(std::string sql, std::vector<BoundValue> params = {}) {
  return FakeOracleCall{.session = 1, .kind = "execute", .sql = std::move(sql), .params = std::move(params)};
}
const FakeOracleCall kCommit{.session = 1, .kind = "commit"};
const FakeOracleCall kRollback{.session = 1, .kind = "rollback"};

const TableRef kItems{.schema = "HR", .name = "ITEMS"};
// Both the single-cell edit of row 1 and the first update of change_set() produce this text, so
// one canned answer serves either path.
constexpr std::string_view kUpdate1 = R"(UPDATE "HR"."ITEMS" SET "NAME" = :1 WHERE "ID" = :2)";

// Member order matters here. The connection's initializer calls open(), which needs the server to
// exist, and seen is taken last so that calls made while opening don't count as a test's own.
struct OracleSessionTest : ::testing::Test {
  std::shared_ptr<FakeOracle> server = std::make_shared<FakeOracle>();
  LiveConnection connection = open(false);
  core::CancelToken cancel;
  std::size_t seen = server->calls().size();

  // Each connection opened here talks to the same fake server, so its calls land in the one log
  // that fresh_calls() reads.
  LiveConnection open(bool read_only) {
    db::ConnectionTarget record{.db_type = DbType::kOracle, .host = "db.example", .port = 1521, .username = "hr"};
    record.read_only = read_only;
    LiveConnection live;
    live.provider = open_oracle_with(record, "pw", server);
    live.read_only = read_only;
    return live;
  }

  // The calls made since the last look, without the catalog queries and
  // the rollback that follows each of them.
  std::vector<FakeOracleCall> fresh_calls() {
    std::vector<FakeOracleCall> all = server->calls();
    std::vector<FakeOracleCall> out;
    for (std::size_t i = seen; i < all.size(); ++i) {
      // The previous entry is looked up in the whole log, so a rollback is matched to its query
      // even when the query lies before the mark. For example, query, rollback, execute, rollback
      // leaves execute, rollback: only the rollback right after a query is dropped, and one that
      // undoes an edit stays visible.
      const bool after_query = i > 0 && all[i - 1].kind == "query" && all[i].kind == "rollback";
      if (all[i].kind != "query" && !after_query) out.push_back(all[i]);
    }
    // Moving the mark means a second look in the same test returns only what came after the first.
    seen = all.size();
    return out;
  }

  // A body that succeeds yields "no failure", which then mismatches the expected message and shows
  // up in the assertion. Exceptions other than AppError pass through and fail the test.
  template <typename Body>
  std::string failure(Body&& body) {
    try {
      body();
    } catch (const core::AppError& error) {
      return error.display();
    }
    return "no failure";
  }

  // Answers the table's column query (its text taken from a first preview).
  void serve_columns() {
    // The fake answers by exact statement text, so a first preview is run just to make the
    // provider issue its column query. The last query logged is then the text to answer.
    preview_row_changes(connection, change_set(), cancel);
    server->respond(server->queries().back(),
                    {.rows = {.columns = {"COLUMN_NAME", "DATA_TYPE", "NULLABLE", "IS_PK", "IS_IDENTITY"},
                              .rows = {{fakes::ora_text("ID"), fakes::ora_text("NUMBER"), fakes::ora_text("N"),
                                        fakes::ora_text("Y"), fakes::ora_text("Y")},
                                       {fakes::ora_text("NAME"), fakes::ora_text("VARCHAR2(40)"),
                                        fakes::ora_text("Y"), fakes::ora_text("N"), fakes::ora_text("N")},
                                       {fakes::ora_text("PRICE"), fakes::ora_text("NUMBER"), fakes::ora_text("Y"),
                                        fakes::ora_text("N"), fakes::ora_text("N")},
                                       {fakes::ora_text("OK"), fakes::ora_text("BOOLEAN"), fakes::ora_text("Y"),
                                        fakes::ora_text("N"), fakes::ora_text("N")}}}});
    // The preview above left calls in the log that belong to the setup, so the mark is moved past
    // them.
    seen = server->calls().size();
  }

  // Becomes four statements in the order updates, deletes, inserts: one update per row, one delete
  // covering keys 3 and 4, and one insert that names only ID. Tests build it anew for each call,
  // so preview and apply get equal requests.
  DmlChangeRequest change_set() {
    return DmlChangeRequest{
        .table = kItems,
        .pk_column = "ID",
        .updates = {{.pk_value = json("1"), .changes = members(R"({"NAME":"O'Brien"})")},
                    {.pk_value = json("2"), .changes = members(R"({"PRICE":2.5,"OK":true})")}},
        .deletes = {json("3"), json("4")},
        .inserts = {{.values = members(R"({"ID":9})")}},
    };
  }
};

// Checks how JSON values choose their bind kind: -7 is signed, 1 and 5 are unsigned, 2.5 is real,
// the string "6" stays text even as a key, and null is a default BoundValue. Each edit is its own
// transaction, so a commit follows each statement.
TEST_F(OracleSessionTest, SingleRowEditsBindTheirValuesAndCommit) {
  constexpr std::string_view kInsert = R"(INSERT INTO "HR"."ITEMS" ("ID", "NAME", "PRICE", "OK", "NOTE") VALUES (:1, :2, :3, :4, :5))";
  constexpr std::string_view kDelete = R"(DELETE FROM "HR"."ITEMS" WHERE "ID" IN (:1, :2))";
  server->respond(std::string(kInsert), {.count = 1});
  server->respond(std::string(kUpdate1), {.count = 1});
  server->respond(std::string(kDelete), {.count = 2});

  // The returned counts are the ones canned above: 1, 1 and 2. The delete sends both keys in one
  // statement, which is why its answer is 2.
  EXPECT_EQ(insert_table_rows(connection, kItems, {"ID", "NAME", "PRICE", "OK", "NOTE"},
                              {json("-7"), json(R"("Zoë's")"), json("2.5"), json("false"), json("null")}, cancel),
            1U);
  EXPECT_EQ(update_table_cell(connection, kItems, "ID", json("1"), "NAME", json(R"("O'Brien")"), cancel), 1U);
  EXPECT_EQ(delete_table_rows(connection, kItems, "ID", {json("5"), json(R"("6")")}, cancel), 2U);

  // Quotes inside bound text stay single here, since the value travels apart from the SQL. Compare
  // the preview texts, where O'Brien has to be written as 'O''Brien'.
  EXPECT_EQ(fresh_calls(), (std::vector<FakeOracleCall>{
                               execute(std::string(kInsert),
                                       {bound(BoundKind::kInteger, "-7"), bound(BoundKind::kText, "Zoë's"),
                                        bound(BoundKind::kReal, "2.5"), bound(BoundKind::kBool, "false"), BoundValue{}}),
                               kCommit,
                               execute(std::string(kUpdate1),
                                       {bound(BoundKind::kText, "O'Brien"), bound(BoundKind::kUnsigned, "1")}),
                               kCommit,
                               execute(std::string(kDelete),
                                       {bound(BoundKind::kUnsigned, "5"), bound(BoundKind::kText, "6")}),
                               kCommit,
                           }));
  // Every pooled session was handed back and reused.
  EXPECT_EQ(server->sessions_opened(), 1);
}

// The server receives placeholders, but the error shows the statement with its values written in,
// so the reader sees which row was refused. Each edit is a single statement, hence "1 of 1" and "0
// already applied".
TEST_F(OracleSessionTest, ASingleRowEditTheServerRefusesComesInTheStatementFrame) {
  constexpr std::string_view kInsert = R"(INSERT INTO "HR"."ITEMS" ("ID") VALUES (:1))";
  constexpr std::string_view kDelete = R"(DELETE FROM "HR"."ITEMS" WHERE "ID" IN (:1))";
  const std::string refused = "ORA-02292: integrity constraint (HR.FK_ORDERS) violated - child record found";
  // The answers are keyed by the bound text, the form that is sent, while framed() below takes the
  // literal form.
  for (const std::string_view sql : {kInsert, kUpdate1, kDelete}) server->respond(std::string(sql), {.error = refused});
  const auto framed = [&](std::string_view preview) {
    return "Query error: Statement 1 of 1 failed (0 already applied).\n--- SQL ---\n" + std::string(preview) +
           "\n--- Error ---\n" + refused;
  };
  EXPECT_EQ(failure([&] { insert_table_rows(connection, kItems, {"ID"}, {json("1")}, cancel); }),
            framed(R"(INSERT INTO "HR"."ITEMS" ("ID") VALUES (1))"));
  EXPECT_EQ(failure([&] { update_table_cell(connection, kItems, "ID", json("1"), "NAME", json(R"("O'Brien")"), cancel); }),
            framed(R"(UPDATE "HR"."ITEMS" SET "NAME" = 'O''Brien' WHERE "ID" = 1)"));
  EXPECT_EQ(failure([&] { delete_table_rows(connection, kItems, "ID", {json("1")}, cancel); }),
            framed(R"(DELETE FROM "HR"."ITEMS" WHERE "ID" IN (1))"));
}

TEST_F(OracleSessionTest, AnEditOfMoreRowsThanTheKeyNamesIsRolledBack) {
  // The edit names one key, so at most one row may change. An answer of 2 must undo the work
  // before the error is reported, which the rollback in the log confirms.
  server->respond(std::string(kUpdate1), {.count = 2});
  const std::string message = failure(
      [&] { update_table_cell(connection, kItems, "ID", json("1"), "NAME", json(R"("x")"), cancel); });
  // Only the start of the message is pinned, and the whole of it is printed if the check fails.
  EXPECT_TRUE(message.starts_with("Query error: The edit would have changed 2 rows instead of at most 1")) << message;
  EXPECT_EQ(fresh_calls(), (std::vector<FakeOracleCall>{
                               execute(std::string(kUpdate1), {bound(BoundKind::kText, "x"), bound(BoundKind::kUnsigned, "1")}),
                               kRollback}));
}

TEST_F(OracleSessionTest, ChangeSetPreviewsLiteralsAndRunsBoundStatementsInOneTransaction) {
  // The column list has to be served first. The insert gives only ID, and its statement is
  // expected to name NAME, PRICE and OK as well, each with NULL.
  serve_columns();
  const std::vector<std::string> preview = preview_row_changes(connection, change_set(), cancel);
  EXPECT_EQ(preview, (std::vector<std::string>{
                         R"(UPDATE "HR"."ITEMS" SET "NAME" = 'O''Brien' WHERE "ID" = 1)",
                         R"(UPDATE "HR"."ITEMS" SET "PRICE" = 2.5, "OK" = true WHERE "ID" = 2)",
                         R"(DELETE FROM "HR"."ITEMS" WHERE "ID" IN (3, 4))",
                         R"(INSERT INTO "HR"."ITEMS" ("ID", "NAME", "PRICE", "OK") VALUES (9, NULL, NULL, NULL))",
                     }));
  // These texts carry placeholders, unlike the preview, because they are what apply sends. In the
  // insert the filled-in NULLs are part of the SQL, so its only bound value is the 9 for ID.
  server->respond(std::string(kUpdate1), {.count = 1});
  server->respond(R"(UPDATE "HR"."ITEMS" SET "PRICE" = :1, "OK" = :2 WHERE "ID" = :3)", {.count = 1});
  server->respond(R"(DELETE FROM "HR"."ITEMS" WHERE "ID" IN (:1, :2))", {.count = 2});
  server->respond(R"(INSERT INTO "HR"."ITEMS" ("ID", "NAME", "PRICE", "OK") VALUES (:1, NULL, NULL, NULL))", {.count = 1});
  // Apply returns the literal statements, equal to the preview, and not the bound texts that ran.
  EXPECT_EQ(apply_row_changes(connection, change_set(), cancel), preview);
  const std::vector<FakeOracleCall> calls = fresh_calls();
  // Four statements and a single commit at the end make five calls. ASSERT stops the test here if
  // the count differs, so the indexing below can't run past the end.
  ASSERT_EQ(calls.size(), 5U);
  EXPECT_EQ(calls[1], execute(R"(UPDATE "HR"."ITEMS" SET "PRICE" = :1, "OK" = :2 WHERE "ID" = :3)",
                              {bound(BoundKind::kReal, "2.5"), bound(BoundKind::kBool, "true"),
                               bound(BoundKind::kUnsigned, "2")}));
  EXPECT_EQ(calls[3], execute(R"(INSERT INTO "HR"."ITEMS" ("ID", "NAME", "PRICE", "OK") VALUES (:1, NULL, NULL, NULL))",
                              {bound(BoundKind::kUnsigned, "9")}));
  EXPECT_EQ(calls[4], kCommit);
}

// The catalog isn't served in this test, and the insert's text isn't checked because the run stops
// at the delete before reaching it.
TEST_F(OracleSessionTest, AFailingThirdStatementRollsTheChangeSetBack) {
  server->respond(std::string(kUpdate1), {.count = 1});
  server->respond(R"(UPDATE "HR"."ITEMS" SET "PRICE" = :1, "OK" = :2 WHERE "ID" = :3)", {.count = 1});
  server->respond(R"(DELETE FROM "HR"."ITEMS" WHERE "ID" IN (:1, :2))",
                  {.error = "ORA-02292: integrity constraint (HR.FK_ORDERS) violated - child record found"});
  // Unlike the single-row edits, a change set passes on the server's message without the statement
  // frame.
  EXPECT_EQ(failure([&] { apply_row_changes(connection, change_set(), cancel); }),
            "Query error: ORA-02292: integrity constraint (HR.FK_ORDERS) violated - child record found");
  const std::vector<FakeOracleCall> calls = fresh_calls();
  // Two updates, the refused delete and the rollback: the insert is never sent, and no commit
  // appears between the statements.
  ASSERT_EQ(calls.size(), 4U);
  EXPECT_EQ(calls[0].sql, kUpdate1);
  EXPECT_EQ(calls[2].sql, R"(DELETE FROM "HR"."ITEMS" WHERE "ID" IN (:1, :2))");
  EXPECT_EQ(calls[3], kRollback);
}

// In a change set an update must hit exactly one row. Zero rows is no server error, yet it ends
// the run at the first statement and rolls back, so a row that has vanished doesn't leave the set
// half applied.
TEST_F(OracleSessionTest, AnUpdateMissingItsRowRollsTheChangeSetBack) {
  server->respond(std::string(kUpdate1), {.count = 0});
  const std::string message = failure([&] { apply_row_changes(connection, change_set(), cancel); });
  EXPECT_TRUE(message.find("changed 0 rows instead of 1") != std::string::npos) << message;
  EXPECT_EQ(fresh_calls(), (std::vector<FakeOracleCall>{
                               execute(std::string(kUpdate1),
                                       {bound(BoundKind::kText, "O'Brien"), bound(BoundKind::kUnsigned, "1")}),
                               kRollback}));
}

TEST_F(OracleSessionTest, AReadOnlyConnectionPreviewsButAppliesNothing) {
  LiveConnection read_only = open(true);
  // Opening the second connection may add to the shared log, so the mark is taken again.
  seen = server->calls().size();
  // Previewing needs only catalog reads, so all four statements are still produced.
  EXPECT_EQ(preview_row_changes(read_only, change_set(), cancel).size(), 4U);
  EXPECT_EQ(failure([&] { apply_row_changes(read_only, change_set(), cancel); }),
            "This connection is read-only, so applying row changes cannot run. Turn off read-only in the connection "
            "settings to allow it.");
  // The refusal names the operation that was tried, so only that part of the message is compared.
  EXPECT_NE(failure([&] { delete_table_rows(read_only, kItems, "ID", {json("1")}, cancel); })
                .find("so deleting rows cannot run"),
            std::string::npos);
  // Only the catalog reads ran, each inside a read-only transaction.
  for (const FakeOracleCall& call : fresh_calls()) EXPECT_EQ(call.sql, "SET TRANSACTION READ ONLY");
}

TEST_F(OracleSessionTest, TheSessionDeadlineEndsTheWholeChangeSet) {
  server->respond(std::string(kUpdate1), {.count = 1});
  // The first update succeeds and the second is cut, so there is uncommitted work on the session
  // when the time runs out.
  server->respond(R"(UPDATE "HR"."ITEMS" SET "PRICE" = :1, "OK" = :2 WHERE "ID" = :3)", {.time_out = true});
  EXPECT_EQ(failure([&] { apply_row_changes(connection, change_set(), cancel); }), "Query error: Query timeout");
  // Nothing is committed, and the session whose call was cut is closed, not
  // rolled back and lent again.
  const std::vector<FakeOracleCall> calls = fresh_calls();
  // Two executes and nothing after them: neither a commit nor a rollback was sent on the cut
  // session.
  ASSERT_EQ(calls.size(), 2U);
  EXPECT_EQ(calls[1].kind, "execute");
  // Each call's limit must be above zero and no more than 30 seconds.
  for (std::uint32_t millis : server->call_timeouts()) {
    EXPECT_GT(millis, 0U);
    EXPECT_LE(millis, 30'000U);
  }
  server->respond(R"(UPDATE "HR"."ITEMS" SET "PRICE" = :1, "OK" = :2 WHERE "ID" = :3)", {.count = 1});
  update_table_cell(connection, kItems, "ID", json("1"), "NAME", json(R"("x")"), core::CancelToken{});
  // The edit above needed a second session, which shows that the first one did not go back to the
  // pool.
  EXPECT_EQ(server->sessions_opened(), 2);
}

TEST_F(OracleSessionTest, ACancelBreaksTheCallInFlightAndClosesTheSession) {
  server->respond(std::string(kUpdate1), {.block_until_cancel = true});
  // The edit blocks the test's own thread, so the cancel has to come from another one. Waiting
  // until the fake reports a blocked call makes the cancel land while the statement is running and
  // not before it was sent.
  std::thread canceller([&] {
    server->wait_for_blocked_call();
    cancel.cancel();
  });
  const std::string message = failure(
      [&] { update_table_cell(connection, kItems, "ID", json("1"), "NAME", json(R"("x")"), cancel); });
  // The join comes before the checks, so the thread is done with cancel and server by the time
  // they run.
  canceller.join();
  // A cancel is reported with the same words as a passed deadline.
  EXPECT_EQ(message, "Query error: Query timeout");
  const std::vector<FakeOracleCall> calls = fresh_calls();
  // The statement and the cancel that broke it are the whole log, with no commit and no rollback.
  ASSERT_EQ(calls.size(), 2U);
  EXPECT_EQ(calls[0].sql, kUpdate1);
  EXPECT_EQ(calls[1].kind, "cancel");
  // The blocking answer must be replaced, or the next edit would wait for a cancel that never
  // comes. It also takes a new token, because the fixture's one stays cancelled.
  server->respond(std::string(kUpdate1), {.count = 1});
  update_table_cell(connection, kItems, "ID", json("1"), "NAME", json(R"("x")"), core::CancelToken{});
  EXPECT_EQ(server->sessions_opened(), 2);
}

// Sets up a three-statement script whose second statement fails, so each test differs only in the
// transaction and stop-on-error flags it passes to run().
struct OracleScriptTest : OracleSessionTest {
  core::Runtime runtime;
  std::vector<std::string> progress;
  // The indent before the last statement and its missing semicolon are deliberate input: the
  // statements must reach the server trimmed and without separators to match the answers below.
  static constexpr std::string_view kScript =
      "INSERT INTO t VALUES (1);\nUPDATE t SET a = 2 WHERE b = 3;\n  INSERT INTO t VALUES (3)";

  OracleScriptTest() {
    server->respond("INSERT INTO t VALUES (1)", {.count = 1});
    server->respond("UPDATE t SET a = 2 WHERE b = 3", {.error = "ORA-00904: \"B\": invalid identifier"});
    // A count of 4 differs from the first insert's 1, so the sum tells which statements were
    // counted: 1 for the first alone, 5 for both inserts.
    server->respond("INSERT INTO t VALUES (3)", {.count = 4});
  }

  sql_script::ScriptSummary run(std::string_view text, bool transaction, bool stop_on_error) {
    // Some tests run more than one script, and the progress kept is that of the latest run.
    progress.clear();
    return sql_script::run_script_on_connection(
        runtime, connection, text, 30, {.wrap_in_transaction = transaction, .stop_on_error = stop_on_error},
        [&](std::uint32_t current, std::uint32_t total, std::string_view) {
          progress.push_back(std::to_string(current) + "/" + std::to_string(total));
        });
  }
};

TEST_F(OracleScriptTest, StopOnErrorKeepsEarlierStatementsCommitted) {
  const sql_script::ScriptSummary summary = run(kScript, false, true);
  // Progress is reported for the failing statement too, but the third is never reached.
  EXPECT_EQ(progress, (std::vector<std::string>{"1/3", "2/3"}));
  EXPECT_EQ(summary.executed, 1U);
  EXPECT_EQ(summary.rows_affected, 1U);
  EXPECT_EQ(summary.failed_at, 2U);
  ASSERT_TRUE(summary.error);
  EXPECT_TRUE(summary.error->starts_with("Statement 2 of 3 failed (1 already applied).")) << *summary.error;
  EXPECT_NE(summary.error->find("ORA-00904"), std::string::npos);
  // Each success is committed before the next statement starts, so the first insert stands
  // although the script failed. The log ends at the failed update, with no rollback after it.
  EXPECT_EQ(fresh_calls(), (std::vector<FakeOracleCall>{execute("INSERT INTO t VALUES (1)"), kCommit,
                                                        execute("UPDATE t SET a = 2 WHERE b = 3")}));
}

TEST_F(OracleScriptTest, ContinueOnErrorRunsTheRestAndCountsWhatSucceeded) {
  const sql_script::ScriptSummary summary = run(kScript, false, false);
  EXPECT_EQ(progress, (std::vector<std::string>{"1/3", "2/3", "3/3"}));
  EXPECT_EQ(summary.executed, 2U);
  EXPECT_EQ(summary.rows_affected, 5U);
  // When the script carries on, the summary doesn't mention the failure. Only the count of 2
  // executed out of 3 reveals it.
  EXPECT_FALSE(summary.failed_at);
  EXPECT_FALSE(summary.error);
  // Both inserts have their own commit, so the failure between them affects neither.
  EXPECT_EQ(fresh_calls(), (std::vector<FakeOracleCall>{execute("INSERT INTO t VALUES (1)"), kCommit,
                                                        execute("UPDATE t SET a = 2 WHERE b = 3"),
                                                        execute("INSERT INTO t VALUES (3)"), kCommit}));
}

TEST_F(OracleScriptTest, ATransactionRollsBackAtTheFirstFailureButCountsWhatRanBefore) {
  const sql_script::ScriptSummary summary = run(kScript, true, true);
  // Progress runs to 3/3 although the log below shows that the third statement was not sent.
  EXPECT_EQ(progress, (std::vector<std::string>{"1/3", "2/3", "3/3"}));
  // The counts tell what succeeded before the failure, even though the rollback then undid it.
  EXPECT_EQ(summary.executed, 1U);
  EXPECT_EQ(summary.rows_affected, 1U);
  EXPECT_EQ(summary.failed_at, 2U);
  EXPECT_EQ(fresh_calls(), (std::vector<FakeOracleCall>{execute("INSERT INTO t VALUES (1)"),
                                                        execute("UPDATE t SET a = 2 WHERE b = 3"), kRollback}));

  // With DDL mixed in, the transaction still ends in one commit because of the insert. Both
  // statements count as executed, and the one row comes from the insert.
  const sql_script::ScriptSummary changes = run("INSERT INTO t VALUES (1);\nCREATE INDEX i ON t (a)", true, true);
  EXPECT_EQ(changes.executed, 2U);
  EXPECT_EQ(changes.rows_affected, 1U);
  EXPECT_EQ(fresh_calls(), (std::vector<FakeOracleCall>{execute("INSERT INTO t VALUES (1)"),
                                                        execute("CREATE INDEX i ON t (a)"), kCommit}));
}

// Oracle commits by itself around DDL, so a script of nothing else leaves no work to commit. The
// lower-case second statement checks that the DDL test ignores case.
TEST_F(OracleScriptTest, ATransactionOfDdlAloneSendsNoCommit) {
  const sql_script::ScriptSummary summary = run("CREATE TABLE u (a NUMBER);\ncomment on table u is 'x'", true, true);
  EXPECT_EQ(summary.executed, 2U);
  EXPECT_FALSE(summary.failed_at);
  EXPECT_EQ(fresh_calls(), (std::vector<FakeOracleCall>{execute("CREATE TABLE u (a NUMBER)"),
                                                        execute("comment on table u is 'x'")}));
}

TEST_F(OracleScriptTest, TheDeadlineEndsTheScriptInsteadOfSkippingToTheNextStatement) {
  // Replaces the error set in the constructor, so the same statement now runs out of time.
  server->respond("UPDATE t SET a = 2 WHERE b = 3", {.time_out = true});
  // Errors are set to be skipped here, yet a timeout still throws, and the caller gets no summary.
  EXPECT_EQ(failure([&] { run(kScript, false, false); }), "Query error: Query timeout");
  const std::vector<FakeOracleCall> calls = fresh_calls();
  // The first insert, its commit and the cut update: the third statement isn't tried.
  ASSERT_EQ(calls.size(), 3U);
  EXPECT_EQ(calls.back().sql, "UPDATE t SET a = 2 WHERE b = 3");
}

}  // namespace
}  // namespace quorvel::db
