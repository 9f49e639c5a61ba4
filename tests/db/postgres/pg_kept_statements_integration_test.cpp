// Catalog texts kept prepared on a PostgreSQL session: each is prepared
// once per session and answers as a plain run does; a session that lost its
// statements, or whose names are taken (our sessions sharing server sessions
// behind a pooler), goes on with plain runs; a text the server refuses fails
// as a plain run fails.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "db/network/socket_wait.hpp"
#include "db/postgres/pg_catalog.hpp"
#include "db/postgres/pg_connection.hpp"
#include "db/postgres/pg_executor.hpp"
#include "support/db_servers.hpp"

namespace quorvel::db::postgres {
// Named after the file: a unity build compiles the program's test files
// together, where helpers of the same name would collide.
namespace pg_kept_statements_integration_test {

constexpr const char* kKeptNames = "SELECT name FROM pg_prepared_statements WHERE $1 <> '' ORDER BY name";

std::unique_ptr<PgConnection> open_connection(const quorvel::testing::TestDbServer& server) {
  return PgConnection::open({.host = server.record.host,
                             .port = server.record.port,
                             .user = server.record.username,
                             .password = server.password,
                             .database = server.record.database},
                            core::Deadline::after(std::chrono::seconds(10)));
}

// The first column of every row.
std::vector<std::string> first_column(const std::vector<PgResult>& results) {
  std::vector<std::string> cells;
  for (const PgResult& result : results) {
    for (int row = 0; row < PQntuples(result.get()); ++row) cells.emplace_back(PQgetvalue(result.get(), row, 0));
  }
  return cells;
}

TEST(PgKeptStatements, ACatalogReaderPreparesEachTextOncePerSession) {
  QUORVEL_REQUIRE_POSTGRES(server);
  const PgOpened opened = pg_engine_connect(server.record, server.password);
  std::vector<TableInfo> first;
  std::vector<TableInfo> second;
  std::vector<PgTextRow> kept;
  pg_with_one_connection(opened.handle, [&](const PgHandle& held) {
    first = pg_list_tables(held, "information_schema");
    second = pg_list_tables(held, "information_schema");
    kept = pg_fetch_all(held, kKeptNames, {"any"});
  });
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(second.size(), first.size());
  // The tables' text, the routines' text, and the last query itself.
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept.front().front(), "quorvel_catalog_1");
}

TEST(PgKeptStatements, ASessionThatLostOrCannotNameItsStatementsGoesOnPlainly) {
  QUORVEL_REQUIRE_POSTGRES(server);
  struct Case {
    const char* name;
    std::vector<const char*> between;   // run on the session between the two fetches
    std::vector<const char*> at_start;  // run on the session before the first fetch
  };
  const std::vector<Case> cases{
      {"lost", {"DEALLOCATE ALL"}, {}},
      {"discarded", {"DISCARD ALL"}, {}},
      {"name taken", {}, {"PREPARE quorvel_catalog_1 AS SELECT 1"}},
  };
  for (const Case& c : cases) {
    const std::unique_ptr<PgConnection> conn = open_connection(server);
    network::SocketWaiter waiter(core::Deadline::after(std::chrono::seconds(10)), nullptr);
    for (const char* sql : c.at_start) conn->exec(sql, waiter);
    const std::vector<std::string> answer = first_column(conn->fetch_kept(kKeptNames, {"any"}, waiter));
    for (const char* sql : c.between) conn->exec(sql, waiter);
    const std::vector<std::string> again = first_column(conn->fetch_kept(kKeptNames, {"any"}, waiter));
    EXPECT_EQ(again, first_column(conn->fetch(kKeptNames, {"any"}, waiter))) << c.name;
    EXPECT_EQ(answer, std::vector<std::string>{"quorvel_catalog_1"}) << c.name;
    // Lost: nothing is prepared again. Taken: the other statement stays.
    EXPECT_EQ(again.empty(), c.at_start.empty()) << c.name;
  }
}

TEST(PgKeptStatements, ARefusedTextFailsAsAPlainRunFails) {
  QUORVEL_REQUIRE_POSTGRES(server);
  const std::unique_ptr<PgConnection> conn = open_connection(server);
  network::SocketWaiter waiter(core::Deadline::after(std::chrono::seconds(10)), nullptr);
  const auto error_of = [&](auto fetch) {
    try {
      fetch();
    } catch (const core::AppError& error) {
      return error.display();
    }
    return std::string("no error");
  };
  const char* missing = "SELECT no_such_column FROM pg_class WHERE relname = $1";
  const std::string plain = error_of([&] { conn->fetch(missing, {"x"}, waiter); });
  EXPECT_TRUE(plain.starts_with("Query error: ")) << plain;
  EXPECT_EQ(error_of([&] { conn->fetch_kept(missing, {"x"}, waiter); }), plain);
  EXPECT_EQ(error_of([&] { conn->fetch_kept(missing, {"x"}, waiter); }), plain);
}

}  // namespace pg_kept_statements_integration_test
}  // namespace quorvel::db::postgres
