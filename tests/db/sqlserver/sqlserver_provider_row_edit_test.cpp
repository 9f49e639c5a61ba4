// Row edits and change sets on SQL Server through the fake client: the bound
// texts and values the server receives, the transaction around them, and
// what happens to the pooled session after a failure or a time-out.

#include <gtest/gtest.h>

#include <future>

#include "core/app_error.hpp"
#include "db/provider/row_edit_ops.hpp"
#include "db/sqlserver/sqlserver_provider.hpp"
#include "fakes/fake_sqlserver.hpp"
#include "db/connection/connection_target.hpp"

namespace quorvel::db {
// Named after the file: a unity build compiles the program's test files
// together, where helpers of the same name would collide.
namespace sqlserver_provider_row_edit_test {

using fakes::FakeSqlServerRequest;

constexpr const char* kReset = "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION";
// These texts serve both as keys for the scripted replies and as the expected requests, so they
// must equal the generated SQL exactly.
constexpr const char* kUpdateName = "UPDATE [dbo].[people] SET [name] = ? WHERE [id] = ?";
constexpr const char* kUpdateAge = "UPDATE [dbo].[people] SET [age] = ? WHERE [id] = ?";
// Has a single placeholder and so matches a delete of one key; two keys produce (?, ?), which
// needs a reply of its own.
constexpr const char* kDelete = "DELETE FROM [dbo].[people] WHERE [id] IN (?)";
const TableRef kPeople{.schema = "dbo", .name = "people"};

// Wraps the text as it is, so callers must pass valid JSON themselves: a string needs its inner
// quotes, as in json("\"Zo\""), while json("41") is a number.
core::RawJson json(std::string text) { return core::RawJson{std::move(text)}; }
BoundValue text_value(std::string text) { return BoundValue{.kind = BoundKind::kText, .text = std::move(text)}; }
// The number is carried as its digits, so equality with a recorded request compares text, not a
// numeric value.
BoundValue number_value(std::string digits) { return BoundValue{.kind = BoundKind::kUnsigned, .text = std::move(digits)}; }

// Each test must call open() before it edits, since the connection has no provider until then.
// Replies for the edits may be added afterwards, as they are looked up when a statement arrives.
struct SqlServerRowEdit : ::testing::Test {
  std::shared_ptr<fakes::FakeSqlServer> server = std::make_shared<fakes::FakeSqlServer>();
  LiveConnection connection;
  core::CancelToken cancel;
  // Number of requests recorded while the connection was being opened; sent() skips that many so
  // the tests see just the traffic of their own edits.
  std::size_t probe_requests = 0;

  // The version and column replies are registered before the provider is opened. The column reply
  // is matched by its opening words, so the tests need not repeat the long catalog query. The
  // time-out given here is the one that bounds a change set.
  void open(std::uint32_t timeout_secs = 30) {
    server->respond("SELECT @@VERSION", {.result_sets = {{.columns = {fakes::fake_column("", "nvarchar")},
                                                          .rows = {{fakes::text_cell("Microsoft SQL Server 2022")}}}}});
    // The column reader: id is an identity key, name and age are plain.
    server->respond_starting(
        "SELECT c.name, CASE WHEN ty.name",
        {.result_sets = {{.columns = {fakes::fake_column("name", "nvarchar"), fakes::fake_column("data_type", "nvarchar"),
                                      fakes::fake_column("is_nullable", "bit"), fakes::fake_column("default_value", "nvarchar"),
                                      fakes::fake_column("is_pk"), fakes::fake_column("is_auto", "bit")},
                          .rows = {{fakes::text_cell("id"), fakes::text_cell("int"), fakes::bool_cell(false),
                                    fakes::null_cell(), fakes::int_cell(1), fakes::bool_cell(true)},
                                   {fakes::text_cell("name"), fakes::text_cell("nvarchar(50)"), fakes::bool_cell(true),
                                    fakes::null_cell(), fakes::int_cell(0), fakes::bool_cell(false)},
                                   {fakes::text_cell("age"), fakes::text_cell("int"), fakes::bool_cell(true),
                                    fakes::null_cell(), fakes::int_cell(0), fakes::bool_cell(false)}}}}});
    connection.provider = open_sqlserver_with(
        db::ConnectionTarget{.db_type = DbType::kSqlserver, .host = "h", .port = 1433, .username = "sa",
                                .database = "shop", .timeout_secs = timeout_secs},
        "secret", server);
    // Has to come after the provider is opened, or the opening requests would be counted as part
    // of the test.
    probe_requests = server->requests().size();
  }

  // The requests sent after the connection was opened.
  std::vector<FakeSqlServerRequest> sent() const {
    // The list is copied once so that both iterators come from the same vector; taking them from
    // two separate requests() results could pair unrelated ranges.
    auto all = server->requests();
    return {all.begin() + static_cast<std::ptrdiff_t>(probe_requests), all.end()};
  }
  std::vector<std::string> sql_sent() const {
    std::vector<std::string> texts;
    for (const auto& request : sent()) texts.push_back(request.sql);
    return texts;
  }

  // Updates ids 1 (name) and 2 (age), then deletes id 3.
  DmlChangeRequest change_set() const {
    // The name holds a JSON escape and an apostrophe, so one value exercises both decoding and
    // quoting: it is bound as plain text and shown with the apostrophe doubled in a preview.
    return DmlChangeRequest{
        .table = kPeople,
        .pk_column = "id",
        .updates = {{.pk_value = json("1"), .changes = {.entries = {{"name", json("\"Zo\\u00eb O'Neil\"")}}}},
                    {.pk_value = json("2"), .changes = {.entries = {{"age", json("41")}}}}},
        .deletes = {json("3")},
    };
  }

  // Gives the displayed text of an AppError, or a phrase no error uses, so that an edit which
  // wrongly succeeds fails the comparison.
  std::string failure(const std::function<void()>& action) {
    try {
      action();
    } catch (const core::AppError& error) {
      return error.display();
    }
    return "no failure";
  }
};

// An insert is sent on its own, while the update and the delete are each wrapped in a transaction
// so that a wrong row count can still be undone. The three edits share session 1, with a reset
// after each.
TEST_F(SqlServerRowEdit, SingleRowEditsSendTheirValuesBound) {
  open();
  // A NULL is written as the keyword, which every column type accepts.
  const std::string insert = "INSERT INTO [dbo].[people] ([name], [age]) VALUES (?, NULL)";
  server->respond(insert, {.row_counts = {1}});
  server->respond(kUpdateName, {.row_counts = {1}});
  // Two keys are deleted by one statement, so the reply's count of 2 is what delete_table_rows
  // returns.
  server->respond("DELETE FROM [dbo].[people] WHERE [id] IN (?, ?)", {.row_counts = {2}});

  // A value shaped like SQL stays a value.
  EXPECT_EQ(insert_table_rows(connection, kPeople, {"name", "age"}, {json("\"x'); DROP TABLE people; --\""), json("null")},
                              cancel),
            1u);
  EXPECT_EQ(update_table_cell(connection, kPeople, "id", json("7"), "name", json("\"Zo\\u00eb\""), cancel), 1u);
  EXPECT_EQ(delete_table_rows(connection, kPeople, "id", {json("4"), json("5")}, cancel), 2u);

  EXPECT_EQ(sent(), (std::vector<FakeSqlServerRequest>{
                        {1, "bound", insert, {text_value("x'); DROP TABLE people; --")}},
                        {1, "batch", kReset},
                        {1, "batch", "BEGIN TRANSACTION"},
                        {1, "bound", kUpdateName, {text_value("Zo\u00eb"), number_value("7")}},
                        {1, "batch", "COMMIT TRANSACTION"},
                        {1, "batch", kReset},
                        {1, "batch", "BEGIN TRANSACTION"},
                        {1, "bound", "DELETE FROM [dbo].[people] WHERE [id] IN (?, ?)", {number_value("4"), number_value("5")}},
                        {1, "batch", "COMMIT TRANSACTION"},
                        {1, "batch", kReset},
                    }));
  EXPECT_EQ(server->sessions_opened(), 1);
}

// The server receives placeholders, but the error shows the statement with its values written in
// as literals, for example [id] = 7, so the user can see which row was meant. The frame is the one
// used for scripts, with the edit as statement 1 of 1.
TEST_F(SqlServerRowEdit, ASingleRowEditTheServerRefusesComesInTheStatementFrame) {
  open();
  const std::string refused = "The DELETE statement conflicted with the REFERENCE constraint \"fk_orders\".";
  // The error is registered under the bound text, since that is what reaches the server; the
  // literal form exists just in the message.
  for (const char* sql : {"INSERT INTO [dbo].[people] ([name]) VALUES (?)", kUpdateName, kDelete}) {
    server->respond(sql, {.error = refused});
  }
  const auto framed = [&](std::string_view preview) {
    return "Query error: Statement 1 of 1 failed (0 already applied).\n--- SQL ---\n" + std::string(preview) +
           "\n--- Error ---\n" + refused;
  };
  EXPECT_EQ(failure([&] { insert_table_rows(connection, kPeople, {"name"}, {json("\"Zo\"")}, cancel); }),
            framed("INSERT INTO [dbo].[people] ([name]) VALUES (N'Zo')"));
  EXPECT_EQ(failure([&] { update_table_cell(connection, kPeople, "id", json("7"), "name", json("\"Zo\""), cancel); }),
            framed("UPDATE [dbo].[people] SET [name] = N'Zo' WHERE [id] = 7"));
  EXPECT_EQ(failure([&] { delete_table_rows(connection, kPeople, "id", {json("3")}, cancel); }),
            framed("DELETE FROM [dbo].[people] WHERE [id] IN (3)"));
}

// Preview and apply must return the same literal texts for the same change set, even though apply
// sends bound values. This keeps what the user confirmed in step with what is executed.
TEST_F(SqlServerRowEdit, ChangeSetPreviewShowsLiteralsAndApplyBindsThemInOneTransaction) {
  open();
  server->respond(kUpdateName, {.row_counts = {1}});
  server->respond(kUpdateAge, {.row_counts = {1}});
  server->respond(kDelete, {.row_counts = {1}});
  const std::vector<std::string> previews{
      "UPDATE [dbo].[people] SET [name] = N'Zo\u00eb O''Neil' WHERE [id] = 1",
      "UPDATE [dbo].[people] SET [age] = 41 WHERE [id] = 2",
      "DELETE FROM [dbo].[people] WHERE [id] IN (3)",
  };
  EXPECT_EQ(preview_row_changes(connection, change_set(), cancel), previews);
  // Preview also talks to the server, so its requests are counted here and cut off below to leave
  // those of apply.
  const std::size_t before_apply = sent().size();
  EXPECT_EQ(apply_row_changes(connection, change_set(), cancel), previews);

  std::vector<FakeSqlServerRequest> applied = sent();
  applied.erase(applied.begin(), applied.begin() + static_cast<std::ptrdiff_t>(before_apply));
  ASSERT_EQ(applied.size(), 8u);  // the column read and its reset first, then the transaction
  // Removes the column read and its reset, which happen before the transaction starts: 8 requests
  // less 2 leave the 6 compared next.
  applied.erase(applied.begin(), applied.begin() + 2);
  EXPECT_EQ(applied, (std::vector<FakeSqlServerRequest>{
                         {1, "batch", "BEGIN TRANSACTION"},
                         {1, "bound", kUpdateName, {text_value("Zo\u00eb O'Neil"), number_value("1")}},
                         {1, "bound", kUpdateAge, {number_value("41"), number_value("2")}},
                         {1, "bound", kDelete, {number_value("3")}},
                         {1, "batch", "COMMIT TRANSACTION"},
                         {1, "batch", kReset},
                     }));
}

// Two outcomes of the same failing delete: if the rollback works, the session is reset and the
// next edit runs on it; if the rollback fails as well, the session may still hold the transaction,
// so it is closed and the next edit gets session 2.
TEST_F(SqlServerRowEdit, ChangeSetStopsAtTheFailingStatementAndNeverLendsAnOpenTransaction) {
  struct Case {
    bool rollback_fails;
    int next_session;  // where the next edit runs
  };
  for (const Case& c : {Case{false, 1}, Case{true, 2}}) {
    SCOPED_TRACE(c.rollback_fails);
    // Both cases need a fresh fake, because session numbers, replies and recorded requests would
    // otherwise carry over. open() then replaces the provider and measures probe_requests again.
    server = std::make_shared<fakes::FakeSqlServer>();
    open();
    server->respond(kUpdateName, {.row_counts = {1}});
    server->respond(kUpdateAge, {.row_counts = {1}});
    server->respond(kDelete, {.error = "The DELETE statement conflicted with the REFERENCE constraint \"fk_orders\"."});
    if (c.rollback_fails) server->respond("ROLLBACK TRANSACTION", {.error = "The link went quiet."});

    // The reported error is that of the DELETE in both cases; a failing rollback does not hide the
    // cause. A change set reports the server's message without the frame that single edits add.
    EXPECT_EQ(failure([&] { apply_row_changes(connection, change_set(), cancel); }),
              "Query error: The DELETE statement conflicted with the REFERENCE constraint \"fk_orders\".");
    std::vector<std::string> texts = sql_sent();
    texts.erase(texts.begin(), texts.begin() + 2);  // the column read and its reset
    std::vector<std::string> expected{"BEGIN TRANSACTION", kUpdateName, kUpdateAge, kDelete, "ROLLBACK TRANSACTION"};
    // A session whose rollback failed is closed, not reset and lent again.
    if (!c.rollback_fails) expected.push_back(kReset);
    EXPECT_EQ(texts, expected);

    server->respond("INSERT INTO [dbo].[people] ([name]) VALUES (?)", {.row_counts = {1}});
    EXPECT_EQ(insert_table_rows(connection, kPeople, {"name"}, {json("\"Ada\"")}, cancel), 1u);
    // If the session was reset after the insert, the insert is the last request but one, otherwise
    // it is the last. The request is copied out because sent() returns a temporary vector.
    const FakeSqlServerRequest next = sent().back().sql == kReset ? sent().end()[-2] : sent().back();
    EXPECT_EQ(next.sql, "INSERT INTO [dbo].[people] ([name]) VALUES (?)");
    EXPECT_EQ(next.session, c.next_session);
    // The fake records how many transactions were open when the request arrived, so 0 shows the
    // insert did not land inside the abandoned one.
    EXPECT_EQ(next.open_transactions, 0);
  }
}

// The server reports success, but a count of 2 means the key matched more than the intended row.
// The change set is rolled back at once, and neither the second update nor the delete is sent.
TEST_F(SqlServerRowEdit, UpdateChangingAnotherNumberOfRowsRollsTheChangeSetBack) {
  open();
  server->respond(kUpdateName, {.row_counts = {2}});
  EXPECT_EQ(failure([&] { apply_row_changes(connection, change_set(), cancel); }),
            "Query error: The UPDATE of the row whose [id] is 1 changed 2 rows instead of 1, so no change was "
            "applied. The key column may not be unique, or the rows changed since they were read; reload the table "
            "and try again.");
  std::vector<std::string> texts = sql_sent();
  texts.erase(texts.begin(), texts.begin() + 2);
  EXPECT_EQ(texts, (std::vector<std::string>{"BEGIN TRANSACTION", kUpdateName, "ROLLBACK TRANSACTION", kReset}));

  // The same guard on a single-cell edit.
  EXPECT_EQ(failure([&] { update_table_cell(connection, kPeople, "id", json("1"), "name", json("\"x\""), cancel); }),
            "Query error: The edit would have changed 2 rows instead of at most 1, so nothing was changed. The key "
            "column is not unique; choose a unique key to edit rows.");
  // The rollback is last but one because the reset follows it.
  EXPECT_EQ(sql_sent().end()[-2], "ROLLBACK TRANSACTION");
}

// The limit covers the transaction as a whole, so a statement gets what remains of it and not a
// new allowance.
TEST_F(SqlServerRowEdit, ChangeSetOutlastingTheConnectionTimeOutFailsAndClosesTheSession) {
  open(1);
  server->respond(kUpdateName, {.row_counts = {1}});
  // The driver holds the second statement until its query time-out, the
  // time left of the transaction's one second, passes.
  server->respond(kUpdateAge, {.hang = true});
  EXPECT_EQ(failure([&] { apply_row_changes(connection, change_set(), cancel); }), "Query error: Query timeout");
  std::vector<FakeSqlServerRequest> requests = sent();
  std::vector<std::string> texts = sql_sent();
  texts.erase(texts.begin(), texts.begin() + 2);
  // Nothing more goes to a session abandoned inside its transaction.
  EXPECT_EQ(texts, (std::vector<std::string>{"BEGIN TRANSACTION", kUpdateName, kUpdateAge}));
  // Less than the full second is left by now, yet the driver is given 1. Rounding down to 0 would
  // remove the limit, as ODBC takes a query time-out of 0 to mean none.
  EXPECT_EQ(requests.back().query_timeout_secs, 1u);
  EXPECT_EQ(server->sessions_closed(), 1);
}

// A cancel from another thread must interrupt a statement the driver is already waiting on, and
// the session, left inside its transaction, is closed with no rollback or reset sent.
TEST_F(SqlServerRowEdit, CancelReachesTheStatementInFlight) {
  open();
  server->respond(kUpdateName, {.hang = true});
  auto canceller = std::async(std::launch::async, [&] {
    // Waiting until the update has arrived ensures that the cancel hits a running statement. An
    // earlier cancel could stop the edit before it was sent, and the driver would have nothing to
    // interrupt.
    server->wait_for_request(kUpdateName);
    cancel.cancel();
  });
  // The interrupted statement surfaces with the time-out's message, unlike a token cancelled
  // before the start of a script, which gives Query cancelled.
  EXPECT_EQ(failure([&] { apply_row_changes(connection, change_set(), cancel); }), "Query error: Query timeout");
  // Joins the helper thread before the counters are read, and rethrows here anything it threw.
  canceller.get();
  EXPECT_EQ(server->cancels(), 1);
  EXPECT_EQ(sql_sent().back(), kUpdateName);
  EXPECT_EQ(server->sessions_closed(), 1);
}

}  // namespace sqlserver_provider_row_edit_test
}  // namespace quorvel::db
