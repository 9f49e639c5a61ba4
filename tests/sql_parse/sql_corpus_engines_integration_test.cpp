// The parser against the real engines: each statement of the corpus is
// prepared by the test PostgreSQL and MariaDB servers and by SQLite, which
// parse it without running it. What an engine accepts for syntax (it
// prepares it, or refuses it for a reason other than syntax, such as an
// unknown column), our parser accepts in that engine's dialect; what the
// engine refuses for syntax, our parser refuses.

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <mysql.h>
#include <sqlite3.h>
#include <unistd.h>

#include <fmt/format.h>

#include <memory>
#include <string>

#include "sql_parse/sql_parse_error.hpp"
#include "sql_parse/sql_parser.hpp"
#include "sql_parse/sql_corpus.hpp"
#include "support/db_servers.hpp"

namespace quorvel::sql_parse {
namespace sql_corpus_engines_integration_test {

using testing::CorpusStatement;
using testing::kSqlCorpus;

// What an engine says of a statement's syntax.
struct EngineVerdict {
  bool syntax_ok = false;
  std::string message{};
};

bool parses(std::string_view sql, SqlDialect dialect, std::string& message) {
  try {
    parse_sql(sql, dialect);
    return true;
  } catch (const SqlParseError& error) {
    message = error.what();
    return false;
  }
}

// Runs every corpus statement of `engine` through `verdict` and compares.
template <typename VerdictOf>
void compare_with_engine(std::uint8_t engine, SqlDialect dialect, VerdictOf verdict_of) {
  int compared = 0;
  for (const CorpusStatement& statement : kSqlCorpus) {
    if ((statement.engines & engine) == 0) continue;
    SCOPED_TRACE(statement.sql);
    const EngineVerdict verdict = verdict_of(statement.sql);
    std::string ours;
    const bool accepted = parses(statement.sql, dialect, ours);
    if (const testing::KnownDifference* known = testing::known_corpus_difference(statement.sql, engine)) {
      EXPECT_NE(accepted, verdict.syntax_ok) << "no longer differs: " << known->reason;
    } else {
      EXPECT_EQ(accepted, verdict.syntax_ok) << "engine: " << verdict.message << "\nours: " << ours;
    }
    ++compared;
  }
  EXPECT_GT(compared, 100);
}

std::string unique_name() { return fmt::format("corpus_{}", ::getpid()); }

TEST(SqlCorpus, PostgresAcceptsForSyntaxWhatWeAccept) {
  QUORVEL_REQUIRE_POSTGRES(server);
  const std::string port = std::to_string(server.record.port);
  const char* keys[] = {"host", "port", "user", "password", "dbname", "sslmode", nullptr};
  const char* values[] = {server.record.host.c_str(),     port.c_str(), server.record.username.c_str(),
                          server.password.c_str(),        server.record.database.c_str(), "disable", nullptr};
  std::unique_ptr<PGconn, decltype(&PQfinish)> connection(PQconnectdbParams(keys, values, 0), &PQfinish);
  ASSERT_EQ(PQstatus(connection.get()), CONNECTION_OK) << PQerrorMessage(connection.get());
  auto run = [&](const std::string& sql) {
    std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(connection.get(), sql.c_str()), &PQclear);
    ASSERT_EQ(PQresultStatus(result.get()), PGRES_COMMAND_OK) << sql << ": " << PQerrorMessage(connection.get());
  };
  const std::string schema = unique_name();
  run("CREATE SCHEMA " + schema);
  run("SET search_path TO " + schema);
  for (std::string_view sql : testing::kCorpusSchema) run(std::string(sql));

  compare_with_engine(testing::kOnPostgres, SqlDialect::kPostgres, [&](std::string_view sql) {
    // Prepared, never run: the server parses and analyses the statement.
    std::unique_ptr<PGresult, decltype(&PQclear)> result(
        PQprepare(connection.get(), "", std::string(sql).c_str(), 0, nullptr), &PQclear);
    if (PQresultStatus(result.get()) == PGRES_COMMAND_OK) return EngineVerdict{true, "prepared"};
    const char* state = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
    // 42601 is syntax_error.
    return EngineVerdict{state == nullptr || std::string_view(state) != "42601", PQerrorMessage(connection.get())};
  });
  run("DROP SCHEMA " + schema + " CASCADE");
}

TEST(SqlCorpus, MariadbAcceptsForSyntaxWhatWeAccept) {
  QUORVEL_REQUIRE_MARIADB(server);
  std::unique_ptr<MYSQL, decltype(&mysql_close)> connection(mysql_init(nullptr), &mysql_close);
  ASSERT_NE(mysql_real_connect(connection.get(), server.record.host.c_str(), server.record.username.c_str(),
                               server.password.c_str(), server.record.database.c_str(), server.record.port, nullptr, 0),
            nullptr)
      << mysql_error(connection.get());
  auto run = [&](const std::string& sql) {
    ASSERT_EQ(mysql_query(connection.get(), sql.c_str()), 0) << sql << ": " << mysql_error(connection.get());
  };
  const std::string database = unique_name();
  run("CREATE DATABASE " + database);
  run("USE " + database);
  for (std::string_view sql : testing::kCorpusSchema) run(std::string(sql));

  compare_with_engine(testing::kOnMariadb, SqlDialect::kMysql, [&](std::string_view sql) {
    std::unique_ptr<MYSQL_STMT, decltype(&mysql_stmt_close)> statement(mysql_stmt_init(connection.get()),
                                                                       &mysql_stmt_close);
    if (mysql_stmt_prepare(statement.get(), sql.data(), sql.size()) == 0) return EngineVerdict{true, "prepared"};
    // 1064 and 1149 are the parse errors; a statement the server cannot
    // prepare (1295) was parsed first.
    const unsigned code = mysql_stmt_errno(statement.get());
    return EngineVerdict{code != 1064 && code != 1149,
                         fmt::format("{}: {}", code, mysql_stmt_error(statement.get()))};
  });
  run("DROP DATABASE " + database);
}

TEST(SqlCorpus, SqliteAcceptsForSyntaxWhatWeAccept) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
  for (std::string_view sql : testing::kCorpusSchema) {
    ASSERT_EQ(sqlite3_exec(db.get(), std::string(sql).c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db.get());
  }
  compare_with_engine(testing::kOnSqlite, SqlDialect::kSqlite, [&](std::string_view sql) {
    sqlite3_stmt* statement = nullptr;
    const std::string text(sql);
    const int code = sqlite3_prepare_v2(db.get(), text.c_str(), -1, &statement, nullptr);
    sqlite3_finalize(statement);
    if (code == SQLITE_OK) return EngineVerdict{true, "prepared"};
    // SQLite tells syntax from the rest only in its message.
    const std::string message = sqlite3_errmsg(db.get());
    const bool syntax = message.find("syntax error") != std::string::npos ||
                        message.find("unrecognized token") != std::string::npos ||
                        message.find("incomplete input") != std::string::npos;
    return EngineVerdict{!syntax, message};
  });
}

}  // namespace sql_corpus_engines_integration_test
}  // namespace quorvel::sql_parse
