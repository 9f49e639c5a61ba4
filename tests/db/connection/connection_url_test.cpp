#include "db/connection/connection_url.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/app_error.hpp"

namespace quorvel::db {
namespace {

ConnectionInput with_url(std::string url) {
  return ConnectionInput{.project_id = "p", .name = "n", .host = "kept", .port = 1, .username = "keep-user",
                         .password = "keep-pass", .database = "keep-db", .connection_url = std::move(url)};
}

struct Expected {
  DbType engine = DbType::kPostgresql;
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  std::optional<std::string> password;
  std::string database;
  SslMode ssl = SslMode::kDisable;
  std::optional<std::string> schema;
};

struct UrlCase {
  std::string url;
  Expected expected;
};

TEST(ParseConnectionUrl, FillsTheSettings) {
  const std::vector<UrlCase> cases = {
      {R"(DATABASE_URL=postgres://app:p%40ss@DB.local:6543/shop?sslmode=require&search_path="$user",sales)",
       {DbType::kPostgresql, "db.local", 6543, "app", "p@ss", "shop", SslMode::kRequire, "sales"}},
      {"postgres://LocalHost/db",
       {DbType::kPostgresql, "127.0.0.1", 5432, "keep-user", "keep-pass", "db", SslMode::kDisable, std::nullopt}},
      {"jdbc:sqlserver://sql1:14330;databaseName=erp;encrypt=true;currentSchema=sales",
       {DbType::kSqlserver, "sql1", 14330, "keep-user", "keep-pass", "erp", SslMode::kRequire, "sales"}},
      {"jdbc:sqlserver://sql1;database=erp",
       {DbType::kSqlserver, "sql1", 1433, "keep-user", "keep-pass", "erp", SslMode::kDisable, std::nullopt}},
      {"mssql://u@h/d?trustServerCertificate=false", {DbType::kSqlserver, "h", 1433, "u", "keep-pass", "d", SslMode::kVerify, std::nullopt}},
      {"mssql://u@h/d?trustServerCertificate=true", {DbType::kSqlserver, "h", 1433, "u", "keep-pass", "d", SslMode::kRequire, std::nullopt}},
      {"sqlserver://h/d?encrypt=no", {DbType::kSqlserver, "h", 1433, "keep-user", "keep-pass", "d", SslMode::kRequire, std::nullopt}},
      {"mysql://h/d?ssl-mode=DISABLED", {DbType::kMysql, "h", 3306, "keep-user", "keep-pass", "d", SslMode::kDisable, std::nullopt}},
      {"mysql2://h/d?useSSL=true", {DbType::kMysql, "h", 3306, "keep-user", "keep-pass", "d", SslMode::kRequire, std::nullopt}},
      {"mariadb://h:3307/d?sslmode=verify_identity", {DbType::kMariadb, "h", 3307, "keep-user", "keep-pass", "d", SslMode::kVerify, std::nullopt}},
      {"postgres://h/d?sslmode=verify-full&sslmode=disable", {DbType::kPostgresql, "h", 5432, "keep-user", "keep-pass", "d", SslMode::kVerify, std::nullopt}},
      {"postgres://h?dbname=x", {DbType::kPostgresql, "h", 5432, "keep-user", "keep-pass", "x", SslMode::kDisable, std::nullopt}},
      {"postgres://h//x//", {DbType::kPostgresql, "h", 5432, "keep-user", "keep-pass", "x", SslMode::kDisable, std::nullopt}},
      // The database name is decoded like the user name.
      {"postgres://r%C3%A9my@h/app%20db", {DbType::kPostgresql, "h", 5432, "r\u00e9my", "keep-pass", "app db", SslMode::kDisable, std::nullopt}},
      {"postgres://h/d?options=-c%20search_path%3Dreports", {DbType::kPostgresql, "h", 5432, "keep-user", "keep-pass", "d", SslMode::kDisable, "reports"}},
      {"postgres://a+b@h/d?password=q", {DbType::kPostgresql, "h", 5432, "a+b", "q", "d", SslMode::kDisable, std::nullopt}},
      {"jdbc:oracle:thin:@//ora:1522/ORCLPDB?user=scott", {DbType::kOracle, "ora", 1522, "scott", "keep-pass", "ORCLPDB", SslMode::kDisable, std::nullopt}},
      {"jdbc:oracle:thin:@ora/XE?ssl=true", {DbType::kOracle, "ora", 1521, "keep-user", "keep-pass", "XE", SslMode::kRequire, std::nullopt}},
      {"jdbc:postgresql://h/d?currentSchema=a&schema=b", {DbType::kPostgresql, "h", 5432, "keep-user", "keep-pass", "d", SslMode::kDisable, "a"}},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.url);
    ConnectionInput input = with_url(c.url);
    ASSERT_NO_THROW(parse_connection_url(input));
    EXPECT_EQ(input.db_type, c.expected.engine);
    EXPECT_EQ(input.host, c.expected.host);
    EXPECT_EQ(input.port, c.expected.port);
    EXPECT_EQ(input.username, c.expected.user);
    EXPECT_EQ(input.password, c.expected.password);
    EXPECT_EQ(input.database, c.expected.database);
    EXPECT_EQ(input.ssl_mode, c.expected.ssl);
    EXPECT_EQ(input.schema, c.expected.schema);
    EXPECT_EQ(input.connection_url, c.url);
  }
}

TEST(ParseConnectionUrl, RefusesInSpanishAndLeavesTheInput) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"sqlite:///tmp/x.db",
       "Connection error: Esquema no soportado: sqlite. Usa postgres://, mysql://, mariadb://, oracle:// o sqlserver://"},
      {"postgres:/just/a/path", "Connection error: La URL no incluye host"},
      {"postgres://h:99999/d", "Connection error: URL inválida: invalid port number"},
      {"::not a url", ""},
  };
  for (const auto& [url, message] : cases) {
    SCOPED_TRACE(url);
    ConnectionInput input = with_url(url);
    const ConnectionInput before = input;
    try {
      parse_connection_url(input);
      ADD_FAILURE() << "accepted";
    } catch (const core::AppError& error) {
      EXPECT_EQ(error.kind(), core::AppErrorKind::kConnection);
      if (message.empty()) {
        EXPECT_TRUE(error.display().starts_with("Connection error: URL inválida: ")) << error.display();
      } else {
        EXPECT_EQ(error.display(), message);
      }
    }
    EXPECT_EQ(input, before);
  }
}

TEST(ParseConnectionUrl, BlankUrlChangesNothing) {
  ConnectionInput input = with_url("   ");
  const ConnectionInput before = input;
  parse_connection_url(input);
  EXPECT_EQ(input, before);
}

TEST(ParseConnectionUrl, SurvivesRandomText) {
  static constexpr std::string_view kAlphabet[] = {
      "postgres://", "jdbc:sqlserver://", "jdbc:oracle:thin:@", "DATABASE_URL=", "mssql://", "@", ":", "/", "?", "&",
      "=", ";", "%", "%4", "%40", "%ff", "[", "]", "#", " ", "\"", "h", "1", "sslmode", "options", "search_path=",
      "encrypt", "é", "\xff", ","};
  std::mt19937 random(4107);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kAlphabet) - 1);
  std::uniform_int_distribution<int> length(0, 24);
  for (int round = 0; round < 20000; ++round) {
    std::string url;
    for (int i = length(random); i > 0; --i) url += kAlphabet[pick(random)];
    ConnectionInput input = with_url(url);
    try {
      parse_connection_url(input);
    } catch (const core::AppError& error) {
      ASSERT_EQ(error.kind(), core::AppErrorKind::kConnection) << url;
    }
  }
}

}  // namespace
}  // namespace quorvel::db
