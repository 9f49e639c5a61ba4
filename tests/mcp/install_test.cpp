#include "mcp/install.hpp"

#include <gtest/gtest.h>

#include "app/dispatcher.hpp"
#include "core/base64.hpp"
#include "support/file_text.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::mcp {
namespace {

using testing::read_file_text;
using testing::write_file_text;

const McpLaunchCommand kLaunch{.command = "/opt/Quorvel Studio/quorvel", .args = {"--mcp-bridge"}};

std::string refusal(const std::filesystem::path& path) {
  try {
    merge_mcp_client_config(path, kLaunch, "Cursor");
  } catch (const app::CommandMessageError& error) {
    return error.what();
  }
  return "(accepted)";
}

TEST(McpInstallTexts, NameTheBridge) {
  EXPECT_EQ(mcp_config_snippet(kLaunch),
            "{\n  \"mcpServers\": {\n    \"quorvel\": {\n      \"command\": \"/opt/Quorvel Studio/quorvel\",\n"
            "      \"args\": [\n        \"--mcp-bridge\"\n      ]\n    }\n  }\n}");
  EXPECT_EQ(mcp_claude_code_command(kLaunch),
            "claude mcp add --scope user quorvel -- \"/opt/Quorvel Studio/quorvel\" --mcp-bridge");
  const std::string link = mcp_cursor_link(kLaunch);
  const std::string prefix = "cursor://anysphere.cursor-deeplink/mcp/install?name=quorvel&config=";
  ASSERT_TRUE(link.starts_with(prefix));
  EXPECT_EQ(core::base64_decode(link.substr(prefix.size())),
            R"({"command":"/opt/Quorvel Studio/quorvel","args":["--mcp-bridge"]})");
}

TEST(McpInstallPaths, FollowTheConfigFolderAndHome) {
  const testing::TempDir dir;
  const testing::ScopedEnv config("XDG_CONFIG_HOME", (dir.path() / "config").c_str());
  const testing::ScopedEnv home("HOME", (dir.path() / "home").c_str());
  EXPECT_EQ(claude_desktop_config_path(), dir.path() / "config" / "Claude" / "claude_desktop_config.json");
  EXPECT_EQ(cursor_config_path(), dir.path() / "home" / ".cursor" / "mcp.json");
}

TEST(McpInstall, CreatesAMissingFileWithoutBackup) {
  const testing::TempDir dir;
  const auto path = dir.path() / "Claude" / "claude_desktop_config.json";
  const McpInstallResult result = merge_mcp_client_config(path, kLaunch, "Claude Desktop");
  EXPECT_EQ(result.path, path.string());
  EXPECT_FALSE(result.backup.has_value());
  EXPECT_EQ(read_file_text(path), mcp_config_snippet(kLaunch));
}

TEST(McpInstall, KeepsOtherKeysAndTheUsersOriginalAcrossTwoInstalls) {
  const testing::TempDir dir;
  const auto path = dir.path() / "mcp.json";
  const std::string original = R"({"z":1,"mcpServers":{"other":{"command":"x"}},"a":[1]})";
  write_file_text(path, original);
  const McpInstallResult first = merge_mcp_client_config(path, kLaunch, "Cursor");
  ASSERT_TRUE(first.backup.has_value());
  EXPECT_EQ(*first.backup, (dir.path() / "mcp.json.quorvel-backup").string());
  const core::Json written = core::parse_json(read_file_text(path));
  EXPECT_EQ(written.dump(),
            R"({"z":1,"mcpServers":{"other":{"command":"x"},"quorvel":{"command":"/opt/Quorvel Studio/quorvel","args":["--mcp-bridge"]}},"a":[1]})");
  const McpInstallResult second = merge_mcp_client_config(path, kLaunch, "Cursor");
  EXPECT_EQ(second.backup, first.backup);
  EXPECT_EQ(read_file_text(*second.backup), original);
  EXPECT_EQ(core::parse_json(read_file_text(path)), written);
}

TEST(McpInstall, BlankFileIsReplacedAfterABackup) {
  const testing::TempDir dir;
  const auto path = dir.path() / "mcp.json";
  write_file_text(path, " \n\t\n");
  const McpInstallResult result = merge_mcp_client_config(path, kLaunch, "Cursor");
  ASSERT_TRUE(result.backup.has_value());
  EXPECT_EQ(read_file_text(*result.backup), " \n\t\n");
  EXPECT_EQ(read_file_text(path), mcp_config_snippet(kLaunch));
}

TEST(McpInstall, RefusesWhatIsNotAnObjectAndWritesNothing) {
  const struct {
    const char* text;
    const char* message_start;
  } cases[] = {{"[1]", "Cursor's configuration is not a JSON object; nothing was changed."},
               {R"({"mcpServers":"x"})", "\"mcpServers\" in Cursor's configuration is not an object; nothing was changed."},
               {R"({"a":1,})", "Cursor's configuration is not valid JSON ("},
               {"{} // mine", "Cursor's configuration is not valid JSON ("}};
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.text);
    const testing::TempDir dir;
    const auto path = dir.path() / "mcp.json";
    write_file_text(path, entry.text);
    EXPECT_TRUE(refusal(path).starts_with(entry.message_start)) << refusal(path);
    EXPECT_EQ(read_file_text(path), entry.text);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "mcp.json.quorvel-backup"));
  }
}

}  // namespace
}  // namespace quorvel::mcp
