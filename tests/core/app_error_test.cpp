#include "core/app_error.hpp"

#include <gtest/gtest.h>

#include "core/redact.hpp"

#include <string>
#include <thread>
#include <vector>

namespace quorvel::core {
namespace {

TEST(AppErrorToString, CodesAndDisplayTexts) {
  struct Case {
    AppError error;
    std::string_view text;
  };
  const std::vector<Case> cases = {
      {AppError::credential_missing(), "CREDENTIAL_MISSING"},
      {AppError::ssh_host_unknown("bastion", 2222, "SHA256:abc"), "SSH_HOST_UNKNOWN|bastion|2222|SHA256:abc"},
      {AppError::ssh_host_changed("bastion", 2222, "SHA256:abc", "SHA256:xyz"),
       "SSH_HOST_CHANGED|bastion|2222|SHA256:abc|SHA256:xyz"},
      {AppError::ssh_host_unknown("a|b", 22, "fp"), "SSH_HOST_UNKNOWN|a|b|22|fp"},
      {AppError::not_connected(), "Not connected"},
      {AppError::store("poisoned lock: another task failed inside"),
       "Store error: poisoned lock: another task failed inside"},
      {AppError::read_only("deleting rows"),
       "This connection is read-only, so deleting rows cannot run. Turn off read-only in the connection settings to "
       "allow it."},
      {AppError::connection("refused"), "Connection error: refused"},
      {AppError::query("syntax error"), "Query error: syntax error"},
      {AppError::ssh("timeout"), "SSH tunnel: timeout"},
      {AppError::security("vault lock poisoned"), "Security error: vault lock poisoned"},
      {AppError::query("failed password=hunter2 here"), "Query error: failed [REDACTED] here"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app_error_to_string(c.error), c.text);
  }
  EXPECT_EQ(AppError::ssh_host_unknown("h", 1, "f").display(), "SSH host key not trusted yet");
  EXPECT_EQ(AppError::ssh_host_changed("h", 1, "f", "e").display(), "SSH host key changed");
}

TEST(AppErrorStop, OnlyTheStopFactoriesMarkAStop) {
  struct Case {
    AppError error;
    bool timed_out;
    bool cancelled;
    std::string_view text;
  };
  const std::vector<Case> cases = {
      {AppError::query_timeout(), true, false, "Query error: Query timeout"},
      {AppError::query_cancelled(), false, true, "Query error: Query cancelled"},
      // A server message that reads like a stop is an ordinary failure.
      {AppError::query("Query timeout"), false, false, "Query error: Query timeout"},
      {AppError::query("Query cancelled"), false, false, "Query error: Query cancelled"},
      {AppError::connection("Query timeout"), false, false, "Connection error: Query timeout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.timed_out(), c.timed_out);
    EXPECT_EQ(c.error.cancelled(), c.cancelled);
    EXPECT_EQ(app_error_to_string(c.error), c.text);
  }
  EXPECT_EQ(AppError::query_timeout().kind(), AppErrorKind::kQuery);
  EXPECT_EQ(AppError::query_cancelled().debug(), R"(Query("Query cancelled"))");
  // The mark survives a copy, as when an error is stored and rethrown.
  const AppError stored = AppError::query_timeout();
  const AppError copy = stored;
  EXPECT_TRUE(copy.timed_out());
}

// The server's code rides beside the texts: attaching it changes nothing
// that is shown, and the stop marks and kind stay as they were.
TEST(AppErrorServerCode, TravelsBesideTheUnchangedTexts) {
  const AppError plain = AppError::query("permission denied for table t password=hunter2");
  const AppError coded = plain.with_server_code({.state = "42501"});
  EXPECT_EQ(coded.server_code(), (ServerCode{.state = "42501"}));
  EXPECT_EQ(plain.server_code(), ServerCode{});
  EXPECT_EQ(coded.display(), plain.display());
  EXPECT_STREQ(coded.what(), plain.what());
  EXPECT_EQ(app_error_to_string(coded), app_error_to_string(plain));
  EXPECT_EQ(coded.debug(), plain.debug());
  const AppError stop = AppError::query_timeout().with_server_code({.number = 3024});
  EXPECT_TRUE(stop.timed_out());
  EXPECT_EQ(stop.server_code().number, 3024);
  EXPECT_EQ(AppError::connection("x").with_server_code({.number = 1045}).kind(), AppErrorKind::kConnection);
}

TEST(AppErrorDebug, StructuralDump) {
  EXPECT_EQ(AppError::not_connected().debug(), "NotConnected");
  EXPECT_EQ(AppError::store("disk \"full\"").debug(), R"(Store("disk \"full\""))");
  EXPECT_EQ(AppError::ssh_host_unknown("h", 22, "fp").debug(), R"(SshHostUnknown { host: "h", port: 22, fingerprint: "fp" })");
  EXPECT_EQ(AppError::query("x").debug(true), "Query(\n    \"x\",\n)");
}

TEST(RedactSecrets, ReplacesEverySecretForm) {
  struct Case {
    std::string_view input;
    std::string_view output;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"", ""},
           {"nothing secret here", "nothing secret here"},
           {"login failed password=s3cret for user", "login failed [REDACTED] for user"},
           {"PASSWORD:abc", "[REDACTED]"},
           {"password: abc", "[REDACTED]"},
           {"password :\tabc rest", "[REDACTED] rest"},
           {"password:\nnext line", "password:\nnext line"},
           {"x-goog-api-key: AIzaSecret tail", "[REDACTED] tail"},
           {"access_token=abc refresh_token: def", "[REDACTED] [REDACTED]"},
           {R"({"access_token":"a","refreshToken":"b","token_type":"x"})",
            R"({"access_token":"[REDACTED]","refreshToken":"[REDACTED]","token_type":"x"})"},
           {"key sk-proj-abcdefghijklmnop used", "key [REDACTED] used"},
           {"task-abcdefghijklmnopq", "task-abcdefghijklmnopq"},
           {"AIzaSyA1234567890abcdefghijklmnopqrstu fails", "[REDACTED] fails"},
           {"see postgres://u:p@h/db now", "see [REDACTED] now"},
           {"Usa postgres://, mysql://, mariadb://, oracle://", "Usa postgres://, mysql://, mariadb://, oracle://"},
           {"at mysql://u:p@h, then", "at [REDACTED] then"},
           {"MariaDB://u:p@h", "[REDACTED]"},
           {"Authorization: Bearer abc.def", "Authorization: [REDACTED]"},
           {"bearer\n\ttoken rest", "[REDACTED] rest"},
           {"sslkey=/tmp/k other", "ssl[REDACTED] other"},
           {"api_key=123", "api_[REDACTED]"},
           {"apikey=123", "api[REDACTED]"},
           {"APIKEY:123", "[REDACTED]"},
           {"api-key:123 tail", "[REDACTED] tail"},
           // Credentials of URLs with other schemes.
           {"redis://admin:hunter2@cache:6379/0", "redis://[REDACTED]@cache:6379/0"},
           {"sqlserver://sa:Pa55@db1 failed", "sqlserver://[REDACTED]@db1 failed"},
           {"https://example.com/a:b@c", "https://example.com/a:b@c"},
           // Password members of JSON text.
           {R"({"user":"ana","password":"x y\"z","port":5})", R"({"user":"ana","password":"[REDACTED]","port":5})"},
           {R"({"sshPassword" : "p"})", R"({"sshPassword" : "[REDACTED]"})"},
           // ODBC connection-string keys.
           {"Server=db;Pwd=abc;Database=x", "Server=db;Pwd=[REDACTED];Database=x"},
           {"UID=sa;PWD={a;b}}c};APP=q", "UID=sa;PWD=[REDACTED];APP=q"},
           // Password literals of principal statements keep the statement readable.
           {R"(CREATE ROLE "a" WITH LOGIN PASSWORD 'it''s x' VALID UNTIL 'y';)",
            R"(CREATE ROLE "a" WITH LOGIN PASSWORD '[REDACTED]' VALID UNTIL 'y';)"},
           {"CREATE USER 'u'@'%' IDENTIFIED BY 'a\\\\'' b' REQUIRE SSL;",
            "CREATE USER 'u'@'%' IDENTIFIED BY '[REDACTED]' REQUIRE SSL;"},
           {"ALTER USER 'u'@'%' IDENTIFIED WITH `ed25519` BY 'x y';",
            "ALTER USER 'u'@'%' IDENTIFIED WITH `ed25519` BY '[REDACTED]';"},
           {R"(CREATE USER "s" IDENTIFIED BY "t ger";)", R"(CREATE USER "s" IDENTIFIED BY "[REDACTED]";)"},
           {"CREATE LOGIN [a] WITH PASSWORD = 'p w';", "CREATE LOGIN [a] WITH PASSWORD = '[REDACTED]';"},
           {"CREATE LOGIN [a] WITH PASSWORD = '[REDACTED]';", "CREATE LOGIN [a] WITH PASSWORD = '[REDACTED]';"},
           // A statement cut short still hides the rest of its literal.
           {"ALTER ROLE x PASSWORD 'secr…", "ALTER ROLE x PASSWORD '[REDACTED]'"},
       }) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(redact_secrets(c.input), c.output);
  }
}

// Passwords typed by the user, in each engine's spelling; only the literal
// goes, the statement stays.
TEST(RedactSqlPasswords, MasksThePasswordOfEveryEnginesSpelling) {
  struct Case {
    std::string_view input;
    std::string_view output;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"ALTER ROLE app PASSWORD 'pg-secret'", "ALTER ROLE app PASSWORD '[REDACTED]'"},
           {"alter user app with encrypted password 'a''b'", "alter user app with encrypted password '[REDACTED]'"},
           {"ALTER ROLE app PASSWORD $q$pg$q$ VALID UNTIL 'x'", "ALTER ROLE app PASSWORD '[REDACTED]' VALID UNTIL 'x'"},
           {"SET PASSWORD FOR 'bob'@'%' = PASSWORD('my-secret')", "SET PASSWORD FOR 'bob'@'%' = PASSWORD('[REDACTED]')"},
           {"SET PASSWORD FOR bob@localhost = 'my-secret'", "SET PASSWORD FOR bob@localhost = '[REDACTED]'"},
           {"SET PASSWORD = \"my-secret\"", "SET PASSWORD = \"[REDACTED]\""},
           {"CREATE USER 'u'@'%' IDENTIFIED BY 'a\\'b'", "CREATE USER 'u'@'%' IDENTIFIED BY '[REDACTED]'"},
           {"ALTER USER u IDENTIFIED VIA ed25519 USING PASSWORD('x y')",
            "ALTER USER u IDENTIFIED VIA ed25519 USING PASSWORD('[REDACTED]')"},
           {"ALTER USER u IDENTIFIED BY 'new' REPLACE 'old'", "ALTER USER u IDENTIFIED BY '[REDACTED]' REPLACE '[REDACTED]'"},
           {"CREATE USER scott IDENTIFIED BY tiger", "CREATE USER scott IDENTIFIED BY [REDACTED]"},
           {"ALTER USER scott IDENTIFIED BY nyx REPLACE tiger;", "ALTER USER scott IDENTIFIED BY [REDACTED] REPLACE [REDACTED];"},
           {"ALTER USER s IDENTIFIED BY \"Ti ger\"", "ALTER USER s IDENTIFIED BY \"[REDACTED]\""},
           {"CREATE USER x IDENTIFIED EXTERNALLY", "CREATE USER x IDENTIFIED EXTERNALLY"},
           {"ALTER LOGIN a WITH PASSWORD = N'new' OLD_PASSWORD = 'old'",
            "ALTER LOGIN a WITH PASSWORD = N'[REDACTED]' OLD_PASSWORD = '[REDACTED]'"},
           {"CREATE LOGIN a WITH PASSWORD = 0x0200AB HASHED", "CREATE LOGIN a WITH PASSWORD = [REDACTED] HASHED"},
           {"CREATE CREDENTIAL c WITH IDENTITY = 'u', SECRET = 'cs'", "CREATE CREDENTIAL c WITH IDENTITY = 'u', SECRET = '[REDACTED]'"},
           // What sets no password is left as it is.
           {"SELECT password, name FROM users WHERE key=5", "SELECT password, name FROM users WHERE key=5"},
           {"ALTER ROLE app PASSWORD NULL", "ALTER ROLE app PASSWORD NULL"},
       }) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(redact_sql_passwords(c.input), c.output);
    EXPECT_EQ(redact_secrets(c.input).find("secret"), std::string::npos);
  }
}

TEST(RedactSecrets, HandlesUnicodeWhiteSpaceAndInvalidUtf8) {
  // U+2003 EM SPACE ends the secret like any white space.
  EXPECT_EQ(redact_secrets("password=abc\u2003rest"), "[REDACTED]\u2003rest");
  EXPECT_EQ(redact_secrets("bad \xff password=x"), "bad \xff [REDACTED]");
}

// The patterns are compiled once and shared by every thread: threads that
// scrub at the same time each get their own text back.
TEST(RedactSecrets, ThreadsScrubAtOnce) {
  std::vector<std::string> results(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&results, i] {
      const std::string secret = "pw" + std::to_string(i);
      for (int round = 0; round < 20; ++round) {
        results[i] = redact_secrets("ALTER USER u" + std::to_string(i) + " PASSWORD '" + secret + "' bearer " + secret);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i], "ALTER USER u" + std::to_string(i) + " PASSWORD '[REDACTED]' [REDACTED]");
  }
}

}  // namespace
}  // namespace quorvel::core
