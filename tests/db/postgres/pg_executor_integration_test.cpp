// PostgreSQL's own connection and session behaviour; what it shares with
// MySQL is tested over both engines in tests/db/network.

#include <gtest/gtest.h>

#include "core/app_error.hpp"
#include "db/pool/pool.hpp"
#include "db/postgres/pg_executor.hpp"
#include "support/db_servers.hpp"
#include "support/run_outcome_text.hpp"

namespace quorvel::db::postgres {
namespace {

using testing::first_cell;
using testing::query_error;

using quorvel::testing::TestDbServer;

network::RunOutcome run(const PgHandle& handle, std::vector<std::string> statements, network::RunRequest request = {}) {
  if (request.timeout_secs == 1) request.timeout_secs = 20;
  return pg_run_statements(handle, statements, request);
}

TEST(PostgresEngine, NamesThatLookLikeConnectionTextsStayNames) {
  QUORVEL_REQUIRE_POSTGRES(server);
  // A database "name" holding keywords must not be read as a connection
  // string, and a wrong password must not reach the error text.
  db::ConnectionTarget record = server.record;
  record.database = "dbname=postgres host=127.0.0.2";
  const std::string error = query_error([&] { pg_engine_connect(record, server.password); });
  EXPECT_NE(error.find("dbname=postgres host=127.0.0.2"), std::string::npos) << error;
  EXPECT_NE(error.find("does not exist"), std::string::npos) << error;
  const std::string refused = query_error([&] { pg_engine_connect(server.record, "wrong@:/password"); });
  EXPECT_TRUE(refused.starts_with("Connection error: ")) << refused;
  EXPECT_NE(refused.find("password authentication failed"), std::string::npos) << refused;
  EXPECT_EQ(refused.find("wrong@:/password"), std::string::npos);
}

TEST(PostgresEngine, SearchPathComesFromTheSchemaSetting) {
  QUORVEL_REQUIRE_POSTGRES(server);
  db::ConnectionTarget record = server.record;
  record.schema = "  reporting, public ";
  const PgOpened opened = pg_engine_connect(record, server.password);
  EXPECT_EQ(first_cell(run(opened.handle, {"SHOW search_path"}).result), "\"reporting, public\"");
}

// The refusal itself is in the shared suite (tests/db/network).
TEST(PostgresEngine, ReadOnlyConnectionStartsReadOnlyTransactions) {
  QUORVEL_REQUIRE_POSTGRES(server);
  db::ConnectionTarget record = server.record;
  record.read_only = true;
  const PgOpened opened = pg_engine_connect(record, server.password);
  EXPECT_EQ(first_cell(run(opened.handle, {"SHOW default_transaction_read_only"}).result), "\"on\"");
}

TEST(PostgresEngine, ServersOwnStatementTimeoutIsPutBackAfterARun) {
  QUORVEL_REQUIRE_POSTGRES(server);
  const PgOpened admin = pg_engine_connect(server.record, server.password);
  run(admin.handle, {"DROP ROLE IF EXISTS quorvel_timeout_role",
                     "CREATE ROLE quorvel_timeout_role LOGIN PASSWORD 'p@ss:/word'",
                     "ALTER ROLE quorvel_timeout_role SET statement_timeout = '77s'"});
  db::ConnectionTarget record = server.record;
  record.username = "quorvel_timeout_role";
  const PgOpened opened = pg_engine_connect(record, "p@ss:/word");
  EXPECT_EQ(first_cell(run(opened.handle, {"SHOW statement_timeout"}, {.timeout_secs = 5}).result), "\"5s\"");
  // The catalog fetch sets nothing itself: it sees what the run left behind.
  const auto left = pg_fetch_optional(opened.handle, "SHOW statement_timeout", {});
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(left->front(), "77s");
}

TEST(PostgresEngine, CappedReadComputesNoRowPastTheOneThatMarksItTruncated) {
  QUORVEL_REQUIRE_POSTGRES(server);
  const PgOpened opened = pg_engine_connect(server.record, server.password);
  run(opened.handle, {"DROP SEQUENCE IF EXISTS capped_read_seq", "CREATE SEQUENCE capped_read_seq",
                      "DROP TABLE IF EXISTS capped_read_copy"});
  const network::RunOutcome read =
      run(opened.handle, {"SELECT nextval('capped_read_seq') FROM generate_series(1, 1000000)"});
  EXPECT_EQ(read.result.rows.size(), 10000u);
  EXPECT_TRUE(read.result.truncated);
  EXPECT_EQ(first_cell(run(opened.handle, {"SELECT last_value FROM capped_read_seq"}).result), "10001");

  // A query no cursor can hold runs the plain way; one failing as it runs
  // reports the server's error and leaves the session usable.
  run(opened.handle, {"SELECT 7 AS seven INTO capped_read_copy"});
  EXPECT_EQ(first_cell(run(opened.handle, {"SELECT seven FROM capped_read_copy"}).result), "7");
  const std::string failed = query_error([&] { run(opened.handle, {"SELECT 1 / (g - 5) FROM generate_series(1, 9) g"}); });
  EXPECT_NE(failed.find("division by zero"), std::string::npos) << failed;
  EXPECT_EQ(first_cell(run(opened.handle, {"SELECT 41 + 1"}).result), "42");
}

// A read that writes through its functions keeps what the statement would
// have kept on its own: nothing when the cap stopped it, everything when it
// ended below the cap. Inside the user's transaction the read runs whole.
TEST(PostgresEngine, CappedReadKeepsTheWritesOfAStatementRunOnItsOwn) {
  QUORVEL_REQUIRE_POSTGRES(server);
  const PgOpened opened = pg_engine_connect(server.record, server.password);
  run(opened.handle, {"DROP TABLE IF EXISTS capped_read_notes", "CREATE TABLE capped_read_notes (n int)",
                      "CREATE OR REPLACE FUNCTION capped_read_note(n int) RETURNS int LANGUAGE sql "
                      "AS 'INSERT INTO capped_read_notes VALUES (n) RETURNING n'",
                      "DROP SEQUENCE IF EXISTS capped_read_in_tx", "CREATE SEQUENCE capped_read_in_tx"});
  const auto notes = [&] { return first_cell(run(opened.handle, {"SELECT count(*)::int FROM capped_read_notes"}).result); };
  EXPECT_TRUE(run(opened.handle, {"SELECT capped_read_note(g) FROM generate_series(1, 20000) g"}).result.truncated);
  EXPECT_EQ(notes(), "0");
  EXPECT_FALSE(run(opened.handle, {"SELECT capped_read_note(g) FROM generate_series(1, 3) g"}).result.truncated);
  EXPECT_EQ(notes(), "3");

  const network::RunOutcome in_transaction = run(
      opened.handle, {"BEGIN", "SELECT nextval('capped_read_in_tx') FROM generate_series(1, 30000)", "ROLLBACK"});
  EXPECT_TRUE(in_transaction.result.truncated);
  EXPECT_EQ(first_cell(run(opened.handle, {"SELECT last_value FROM capped_read_in_tx"}).result), "30000");
}

TEST(PostgresEngine, CappedReadOfEveryPlainFormKeepsTheCap) {
  QUORVEL_REQUIRE_POSTGRES(server);
  const PgOpened opened = pg_engine_connect(server.record, server.password);
  run(opened.handle, {"DROP TABLE IF EXISTS capped_read_rows",
                      "CREATE TABLE capped_read_rows AS SELECT g AS n FROM generate_series(1, 10001) g"});
  struct Case {
    std::string sql;
    std::size_t rows;
    bool truncated;
  };
  const std::vector<Case> cases = {
      {"SELECT n FROM capped_read_rows ORDER BY n", 10000, true},
      {"  -- rows to lock\n(SELECT n FROM capped_read_rows FOR UPDATE);", 10000, true},
      {"TABLE capped_read_rows", 10000, true},
      {"SELECT n FROM capped_read_rows WHERE n <= 10000", 10000, false},
      {"VALUES (1), (2)", 2, false},
      {"SELECT n FROM capped_read_rows WHERE n < 0", 0, false},
      {"SHOW server_version", 1, false},
  };
  for (const Case& c : cases) {
    const network::RunOutcome read = run(opened.handle, {c.sql});
    EXPECT_EQ(read.result.rows.size(), c.rows) << c.sql;
    EXPECT_EQ(read.result.truncated, c.truncated) << c.sql;
  }
  EXPECT_EQ(first_cell(run(opened.handle, {"SELECT n FROM capped_read_rows ORDER BY n"}).result), "1");
  // Two statements in one text are refused as before, not half run.
  const std::string two = query_error([&] { run(opened.handle, {"SELECT 1; DROP TABLE capped_read_rows"}); });
  EXPECT_NE(two.find("multiple commands"), std::string::npos) << two;
  EXPECT_EQ(first_cell(run(opened.handle, {"SELECT count(*)::int FROM capped_read_rows"}).result), "10001");
}

}  // namespace
}  // namespace quorvel::db::postgres
