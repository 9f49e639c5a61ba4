// The ODBC layer under the SQL Server client, proven with a real driver
// manager and driver: unixODBC with PostgreSQL's ODBC driver against the
// local test server.

#include "db/odbc/odbc_session.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <thread>

namespace quorvel::db::odbc {
namespace {

struct PgServer {
  std::string host, port, user, password, database;
};

// Gives a server only when all five variables are set. An empty variable counts as unset, so a
// blank password alone is enough to return nullopt.
std::optional<PgServer> test_pg_server() {
  auto get = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    // The null test must come first, since reading through a null pointer or building a string
    // from it is undefined.
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
  };
  auto host = get("QUORVEL_TEST_PG_HOST");
  auto port = get("QUORVEL_TEST_PG_PORT");
  auto user = get("QUORVEL_TEST_PG_USER");
  auto password = get("QUORVEL_TEST_PG_PASSWORD");
  auto database = get("QUORVEL_TEST_PG_DATABASE");
  if (!host || !port || !user || !password || !database) return std::nullopt;
  return PgServer{*host, *port, *user, *password, *database};
}

// Only the exact text 1 counts; a value such as true leaves the tests skippable.
bool servers_required() {
  const char* value = std::getenv("QUORVEL_REQUIRE_SERVERS");
  return value != nullptr && std::string_view(value) == "1";
}

// The password is a separate argument so that a test can pair a login with other password text
// than the one stored in the server record.
std::string connection_string(const PgServer& server, const std::string& password) {
  return build_connection_string({{"Driver", "PostgreSQL Unicode"},
                                  {"Server", server.host},
                                  {"Port", server.port},
                                  {"Database", server.database},
                                  {"UID", server.user},
                                  {"PWD", password, true},
                                  // Booleans as SQL_BIT, as SQL Server's bit arrives.
                                  {"BoolsAsChar", "0"}});
}

// Keeps every cell of every result set, and the row counts.
struct Collected : ResultSink {
  std::vector<std::vector<ColumnDescription>> column_sets;
  std::vector<std::vector<Cell>> rows;
  std::vector<std::uint64_t> counts;
  std::size_t dropped = 0;
  // Upper bound on stored rows. A test lowers it before execute to reach the dropping path.
  std::size_t keep = 1'000;
  void on_columns(const std::vector<ColumnDescription>& columns) override { column_sets.push_back(columns); }
  // Turns false once keep rows are stored; execute then reports each further row through
  // on_dropped_row, without its cells.
  bool wants_cells() override { return rows.size() < keep; }
  void on_row(std::vector<Cell> cells) override { rows.push_back(std::move(cells)); }
  void on_dropped_row() override { ++dropped; }
  void on_row_count(std::uint64_t count) override { counts.push_back(count); }
};

// Gives each test its own sessions on the test server. Temporary tables belong to the session that
// created them, so a test must read them back through that same session.
class OdbcSessionTest : public ::testing::Test {
 protected:
  // A failure or a skip here keeps the test body from running, which is why open() can dereference
  // server_ without a check.
  void SetUp() override {
    server_ = test_pg_server();
    if (!server_) {
      // Where servers are required, missing settings must fail, or a misconfigured run would pass
      // with every test here skipped.
      if (servers_required()) FAIL() << "the test PostgreSQL server's variables are missing";
      GTEST_SKIP() << "no test PostgreSQL server (run scripts/servers/postgres.sh start)";
    }
  }
  std::unique_ptr<OdbcSession> open() { return OdbcSession::open(connection_string(*server_, server_->password), 10); }
  std::optional<PgServer> server_;
};

TEST_F(OdbcSessionTest, ReadsTypedCellsOfEveryResultSetAndRowCounts) {
  auto session = open();
  Collected out;
  session->execute(
      "CREATE TEMP TABLE t (a int); INSERT INTO t VALUES (1), (2), (3); "
      "SELECT 42::int AS i, 'h\u00e9llo'::text AS s, 1.5::numeric(5,2) AS d, true AS b, NULL::int AS n, "
      "TIMESTAMP '2024-03-05 14:07:09.123' AS ts, DATE '2024-03-05' AS dt, 0.25::float8 AS f; "
      "SELECT a FROM t ORDER BY a",
      {}, out);
  // Four statements ran, but only the two SELECTs have columns. Rows of both land in one list: 1
  // from the first and 3 from the second make 4, so rows[3] is the last row of t.
  ASSERT_EQ(out.column_sets.size(), 2u);
  EXPECT_EQ(out.column_sets[0][0].name, "i");
  EXPECT_EQ(out.column_sets[1][0].name, "a");
  ASSERT_EQ(out.rows.size(), 4u);
  const auto& row = out.rows[0];
  EXPECT_EQ(row[0].kind, CellKind::kInt);
  EXPECT_EQ(row[0].integer, 42);
  EXPECT_EQ(row[1].kind, CellKind::kText);
  EXPECT_EQ(row[1].text, "h\u00e9llo");
  EXPECT_EQ(row[2].kind, CellKind::kDecimal);
  // Decimals are compared as text because the scale matters: numeric(5,2) turns 1.5 into 1.50, and
  // the trailing zero has to survive.
  EXPECT_EQ(row[2].text, "1.50");
  EXPECT_EQ(row[3].kind, CellKind::kBool);
  EXPECT_EQ(row[4].kind, CellKind::kNull);
  EXPECT_EQ(row[5].kind, CellKind::kTimestamp);
  EXPECT_EQ((std::vector<int>{row[5].year, row[5].month, row[5].day, row[5].hour, row[5].minute, row[5].second}),
            (std::vector<int>{2024, 3, 5, 14, 7, 9}));
  // The fraction .123 of a second is 123 milliseconds, or 123,000,000 nanoseconds.
  EXPECT_EQ(row[5].nanos, 123'000'000u);
  EXPECT_EQ(row[6].kind, CellKind::kDate);
  EXPECT_EQ(row[7].kind, CellKind::kDouble);
  EXPECT_EQ(row[7].number, 0.25);
  EXPECT_EQ(out.rows[3][0].integer, 3);
  // Searches for the INSERT's count of 3 instead of using an index, so the test does not depend on
  // which other statements report a count.
  EXPECT_NE(std::find(out.counts.begin(), out.counts.end(), 3u), out.counts.end());
}

TEST_F(OdbcSessionTest, BindsTextParametersAndDropsRowsPastTheCap) {
  auto session = open();
  Collected out;
  out.keep = 2;
  // Each row is the bound text followed by g, so the first is the text plus 1. With keep at 2,
  // rows 1 and 2 are stored and the other three of the five are only counted.
  session->execute("SELECT ?::text || g FROM generate_series(1, 5) g",
                   {BoundValue{.kind = BoundKind::kText, .text = "it's {x};"}}, out);
  ASSERT_EQ(out.rows.size(), 2u);
  EXPECT_EQ(out.rows[0][0].text, "it's {x};1");
  EXPECT_EQ(out.dropped, 3u);
}

TEST_F(OdbcSessionTest, BoundValuesOfEveryKindRoundTripAndStayValues) {
  auto session = open();
  Collected out;
  session->execute(
      "CREATE TEMP TABLE kinds (id int, b boolean, i bigint, u numeric(20, 0), r float8, s text, n int, raw bytea)",
      {}, out);
  // Quotes, a backslash, an escape-looking brace, non-ASCII (one character
  // outside the 16-bit range) and text that would end the statement if it
  // were pasted into it.
  const std::string text = "it's \\ \"q\" {fn x} \u00e9\U0001D11E'); DROP TABLE kinds; --";
  // Values stand in column order: id, b, i, u, r, s, n, raw. The integers sit where a detour would
  // show: -9007199254740993 is one past 2^53 in size, which a double cannot hold, and
  // 18446744073709551615 is 2^64 - 1, beyond a signed 64-bit integer.
  const std::vector<BoundValue> row{
      {.kind = BoundKind::kInteger, .text = "1"},
      {.kind = BoundKind::kBool, .text = "true"},
      {.kind = BoundKind::kInteger, .text = "-9007199254740993"},
      {.kind = BoundKind::kUnsigned, .text = "18446744073709551615"},
      {.kind = BoundKind::kReal, .text = "0.1"},
      {.kind = BoundKind::kText, .text = text},
      {.kind = BoundKind::kNull},
      {.kind = BoundKind::kNull},
  };
  Collected inserted;
  session->execute("INSERT INTO kinds VALUES (?, ?, ?, ?, ?, ?, ?, ?)", row, inserted);
  EXPECT_EQ(inserted.counts, std::vector<std::uint64_t>{1});

  Collected read;
  // u is cast to text because its value does not fit a signed 64-bit cell. The two null checks are
  // folded into one boolean, which arrives as integer 1 only if both columns are null.
  session->execute("SELECT b, i, u::text, r, s, n IS NULL AND raw IS NULL FROM kinds WHERE id = ?",
                   {{.kind = BoundKind::kUnsigned, .text = "1"}}, read);
  ASSERT_EQ(read.rows.size(), 1u);
  const auto& cells = read.rows[0];
  EXPECT_EQ(cells[0].kind, CellKind::kBool);
  EXPECT_EQ(cells[0].integer, 1);
  EXPECT_EQ(cells[1].integer, -9007199254740993);
  EXPECT_EQ(cells[2].text, "18446744073709551615");
  EXPECT_EQ(cells[3].number, 0.1);
  EXPECT_EQ(cells[4].text, text);
  EXPECT_EQ(cells[5].integer, 1);

  // Text past nvarchar's 4,000 units goes as a long string, whole.
  std::string long_text;
  // Each character is two bytes in UTF-8 but one 16-bit unit, so this makes 4,500 units. The
  // server's length() counts characters, so any cut would show as a smaller number.
  for (int i = 0; i < 4500; ++i) long_text += "\u00e9";
  Collected length;
  session->execute("SELECT length(?)", {{.kind = BoundKind::kText, .text = long_text}}, length);
  EXPECT_EQ(length.rows.at(0)[0].integer, 4500);

  // A value shaped like a condition matches nothing; an update that finds
  // no row reports 0.
  Collected none;
  session->execute("SELECT count(*) FROM kinds WHERE s = ?", {{.kind = BoundKind::kText, .text = "x' OR '1'='1"}},
                   none);
  EXPECT_EQ(none.rows.at(0)[0].integer, 0);
  Collected update;
  session->execute("UPDATE kinds SET b = ? WHERE id = ?",
                   {{.kind = BoundKind::kBool, .text = "false"}, {.kind = BoundKind::kInteger, .text = "2"}}, update);
  EXPECT_EQ(update.counts, std::vector<std::uint64_t>{0});

  // Bytes go as binary, NUL, quote and backslash included.
  Collected raw;
  // The explicit length of 4 is needed: built from the bare literal, the string would stop at the
  // NUL and hold only the first byte. The four bytes FF 00 27 5C give the hex text expected below.
  session->execute("INSERT INTO kinds (id, raw) VALUES (3, ?)",
                   {{.kind = BoundKind::kBytes, .text = std::string("\xFF\x00'\\", 4)}}, raw);
  Collected hex;
  session->execute("SELECT encode(raw, 'hex') FROM kinds WHERE id = 3", {}, hex);
  EXPECT_EQ(hex.rows.at(0)[0].text, "ff00275c");
}

TEST_F(OdbcSessionTest, PasswordTextCannotAddAttributes) {
  // A password that looks like more attributes is one braced value: it logs
  // in as itself, and as a wrong password it cannot switch the login.
  const std::string odd = "a;b}c{d=e";
  {
    auto admin = open();
    Collected out;
    // A role belongs to the whole server and outlives this session, so one left by an earlier run
    // is dropped first. The test login therefore needs the right to create roles, and the literal
    // must stay equal to odd.
    admin->execute("DROP ROLE IF EXISTS quorvel_odd_login; CREATE ROLE quorvel_odd_login LOGIN PASSWORD 'a;b}c{d=e'", {},
                   out);
  }
  PgServer odd_login = *server_;
  odd_login.user = "quorvel_odd_login";
  auto session = OdbcSession::open(connection_string(odd_login, odd), 10);
  Collected who;
  session->execute("SELECT current_user", {}, who);
  ASSERT_EQ(who.rows.size(), 1u);
  EXPECT_EQ(who.rows[0][0].text, "quorvel_odd_login");
  // If the brace ended the value early, the rest would supply the test server's own valid login
  // and the connection would open. Failure shows that the whole text was used as a password. This
  // needs a server that checks passwords; with trust authentication the login would succeed.
  EXPECT_THROW(OdbcSession::open(connection_string(odd_login, "x};UID=" + server_->user + ";PWD=" + server_->password), 10),
               OdbcError);
}

TEST_F(OdbcSessionTest, FailedStatementKeepsTheDriversMessage) {
  auto session = open();
  Collected out;
  try {
    session->execute("SELECT * FROM no_such_table", {}, out);
    FAIL() << "no error";
  } catch (const OdbcError& error) {
    EXPECT_NE(std::string(error.what()).find("no_such_table"), std::string::npos) << error.what();
  }
  // The same session must still work after the failure. The failed statement added no rows to out,
  // so the total is 1.
  session->execute("SELECT 1", {}, out);
  EXPECT_EQ(out.rows.size(), 1u);
}

// One thread blocks in execute while another calls cancel on the same session. A second session
// does the watching, because the first is busy until its statement ends.
TEST_F(OdbcSessionTest, CancelFromAnotherThreadStopsTheRequest) {
  auto session = open();
  auto watcher = open();
  // The future is declared after the sessions, so it is destroyed before them, and its destructor
  // waits for the task. The references captured here therefore stay valid even if the test leaves
  // early.
  auto running = std::async(std::launch::async, [&] {
    Collected out;
    session->execute("SELECT pg_sleep(60) /* quorvel-cancel-probe */", {}, out);
  });
  // Wait until the server reports the statement as running, then cancel it.
  for (;;) {
    Collected seen;
    // The watcher's own query contains the probe text too. Without the pid condition it would
    // count itself, and the cancel could be sent before the sleep had started.
    watcher->execute(
        "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE '%quorvel-cancel-probe%' "
        "AND pid <> pg_backend_pid()",
        {}, seen);
    if (!seen.rows.empty() && seen.rows[0][0].integer > 0) break;
    // The wait is also the pause between polls, 20 milliseconds each. Any status but timeout means
    // the request is already over, so looping on would never find it.
    ASSERT_EQ(running.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout)
        << "the request ended before it could be cancelled";
  }
  session->cancel();
  try {
    // get() rethrows in this thread the exception that ended the worker, which is how the error
    // reaches the catch below.
    running.get();
    FAIL() << "the cancelled request succeeded";
  } catch (const OdbcError& error) {
    EXPECT_NE(std::string(error.what()).find("cancel"), std::string::npos) << error.what();
  }
}

TEST_F(OdbcSessionTest, QueryTimeOutEndsALongRequest) {
  auto session = open();
  // Must be set before execute, which does not return until the statement ends.
  session->set_query_timeout(1);
  Collected out;
  try {
    session->execute("SELECT pg_sleep(60)", {}, out);
    FAIL() << "the request outlived its time-out";
  } catch (const OdbcError& error) {
    // Accepts either the error's own classification or the word timeout in its message, and prints
    // the SQLSTATE when neither fits.
    EXPECT_TRUE(error.is_timeout() || std::string(error.what()).find("timeout") != std::string::npos)
        << error.sqlstate() << " " << error.what();
  }
}

}  // namespace
}  // namespace quorvel::db::odbc
