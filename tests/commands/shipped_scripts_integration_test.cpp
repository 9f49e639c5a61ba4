// Scripts that ship with the installed servers, run by execute_sql_script
// and by the engine's own client into two fresh databases: the catalogs they
// leave must be the same, so a statement cut in two or two statements run as
// one shows as a failure or as a missing object.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

#include "support/command_harness.hpp"
#include "support/db_servers.hpp"
#include "support/file_text.hpp"
#include "support/scoped_env.hpp"

namespace quorvel::commands {
namespace {

using core::Json;
using testing::read_file_text;
using testing::write_file_text;

constexpr const char* kPostgresInformationSchema = "/usr/share/postgresql/15/information_schema.sql";
constexpr const char* kMariadbSysSchema = "/usr/share/mysql/mysql_sys_schema.sql";

struct ToolRun {
  int status = -1;
  std::string output{};
};

// Runs a shell command, its standard output kept (standard error passes).
ToolRun run_tool(const std::string& command) {
  ToolRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> buffer{};
  while (const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), pipe)) run.output.append(buffer.data(), got);
  run.status = ::pclose(pipe);
  return run;
}

bool is_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

// `text` with each whole word `word` that no byte of `kept_after` precedes
// replaced by `by`.
std::string rename_word(std::string_view text, std::string_view word, std::string_view by,
                        std::string_view kept_after = "") {
  std::string renamed;
  std::size_t from = 0;
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    const char before = at == 0 ? ' ' : text[at - 1];
    const std::size_t end = at + word.size();
    if (is_name_byte(before) || kept_after.find(before) != std::string_view::npos ||
        (end < text.size() && is_name_byte(text[end]))) {
      continue;
    }
    renamed.append(text.substr(from, at - from)).append(by);
    from = end;
  }
  return renamed.append(text.substr(from));
}

// `text` without the lines that start with `prefix`.
std::string without_lines_starting(std::string_view text, std::string_view prefix) {
  std::string kept;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    end = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = text.substr(from, end - from);
    if (!line.starts_with(prefix)) kept.append(line);
    from = end;
  }
  return kept;
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

class ShippedScripts : public ::testing::Test {
 protected:
  // Runs `path` through execute_sql_script on connection "c1" and expects
  // every statement to have run.
  void run_script_expecting_success(const std::filesystem::path& path, int at_least) {
    const Json summary = harness.ok(
        "execute_sql_script",
        Json{{"request", {{"connectionId", "c1"}, {"filePath", path.string()}}}, {"onEvent", "__CHANNEL__:1"}}.dump());
    EXPECT_TRUE(summary["failedAt"].is_null()) << summary["error"];
    EXPECT_EQ(summary["executed"], summary["totalStatements"]);
    EXPECT_GE(summary["totalStatements"].get<int>(), at_least);
  }

  void open(const testing::TestDbServer& server, const std::string& database) {
    harness.open_connection(db::ConnectionInput{.id = "c1", .name = "c1", .db_type = server.record.db_type,
                                                .host = server.record.host, .port = server.record.port,
                                                .username = server.record.username, .database = database,
                                                .timeout_secs = 60},
                            server.password);
  }

  testing::CommandHarness harness;
  const std::string suffix = std::to_string(::getpid());
};

TEST_F(ShippedScripts, PostgresInformationSchemaBuildsWhatPsqlBuilds) {
  QUORVEL_REQUIRE_POSTGRES(server);
  const testing::ScopedEnv password("PGPASSWORD", server.password.c_str());
  const std::string connect = " -h " + server.record.host + " -p " + std::to_string(server.record.port) + " -U " +
                              server.record.username + " ";
  const std::string by_client = "shipped_psql_" + suffix;
  const std::string by_script = "shipped_ours_" + suffix;
  const auto psql = [&](const std::string& database, const std::string& arguments) {
    return run_tool("psql -X -q" + connect + "-v ON_ERROR_STOP=1 -d " + database + " " + arguments).status;
  };
  for (const std::string& database : {by_client, by_script}) {
    ASSERT_EQ(psql(server.record.database, "-c " + quoted("CREATE DATABASE " + database)), 0);
  }
  const auto script = harness.folder() / "information_schema.sql";
  write_file_text(script, rename_word(read_file_text(kPostgresInformationSchema), "information_schema", "shipped"));

  EXPECT_EQ(psql(by_client, "-f " + quoted(script.string())), 0);
  open(server, by_script);
  run_script_expecting_success(script, 150);

  // pg_dump's \restrict lines carry a key made anew for each dump.
  const auto dump = [&](const std::string& database) {
    return without_lines_starting(
        run_tool("pg_dump" + connect + "--schema-only --schema=shipped " + database).output, "\\");
  };
  const std::string expected = dump(by_client);
  EXPECT_NE(expected.find("CREATE VIEW shipped.user_mappings"), std::string::npos);
  EXPECT_EQ(dump(by_script), expected);

  for (const std::string& database : {by_client, by_script}) {
    psql(server.record.database, "-c " + quoted("DROP DATABASE " + database + " WITH (FORCE)"));
  }
}

// The script as MariaDB's client runs it, with its DELIMITER lines; ours
// gets them taken out and each routine closed by ";" as the splitter reads
// routine bodies.
TEST_F(ShippedScripts, MariadbSysSchemaBuildsWhatTheClientBuilds) {
  QUORVEL_REQUIRE_MARIADB(server);
  const testing::ScopedEnv password("MYSQL_PWD", server.password.c_str());
  const std::string connect =
      " -h " + server.record.host + " -P " + std::to_string(server.record.port) + " -u " + server.record.username + " ";
  const std::string by_client = "shipped_client_" + suffix;
  const std::string by_script = "shipped_ours_" + suffix;
  // The schema's own name, with 'mariadb.sys' (its definer) and @sys.x
  // (user variables) kept.
  const std::string text = read_file_text(kMariadbSysSchema);
  const auto client_script = harness.folder() / "client.sql";
  write_file_text(client_script, rename_word(text, "sys", by_client, "@.'"));
  std::string ours = without_lines_starting(rename_word(text, "sys", by_script, "@.'"), "DELIMITER");
  for (std::size_t at = ours.find("$$"); at != std::string::npos; at = ours.find("$$", at)) ours.replace(at, 2, ";");
  const auto our_script = harness.folder() / "ours.sql";
  write_file_text(our_script, ours);

  // The client drops comments unless told to keep them; a routine body
  // keeps the ones we send.
  EXPECT_EQ(
      run_tool("mariadb --comments" + connect + server.record.database + " < " + quoted(client_script.string())).status,
      0);
  open(server, server.record.database);
  run_script_expecting_success(our_script, 200);

  const auto dump = [&](const std::string& database) {
    const std::string text = run_tool("mariadb-dump" + connect + "--no-data --routines --skip-comments --skip-dump-date " +
                                      "--databases " + database)
                                 .output;
    return rename_word(text, database, "sys");
  };
  const std::string expected = dump(by_client);
  EXPECT_NE(expected.find("FUNCTION `format_statement`"), std::string::npos);
  EXPECT_NE(expected.find("VIEW `schema_table_statistics`"), std::string::npos);
  EXPECT_EQ(dump(by_script), expected);

  for (const std::string& database : {by_client, by_script}) {
    run_tool("mariadb" + connect + "-e " + quoted("DROP DATABASE IF EXISTS " + database));
  }
}

}  // namespace
}  // namespace quorvel::commands
