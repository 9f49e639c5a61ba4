/*
 * Pins down what a user needs to hook the bridge into an MCP client: the texts to copy, the paths
 * of the clients' configuration files, and the merge that adds the server entry to such a file.
 * The merge cases run on real files in temporary folders and read the result back from disk.
 * Accepted merges are checked for the written text, the backup and the file modes. Refused ones go
 * through a helper that turns the thrown store error into plain text, and the file must then be
 * just as it was.
 */
#include "mcp/install.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "core/app_error.hpp"
#include "core/base64.hpp"
#include "support/file_text.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::mcp {
namespace {

using testing::read_file_text;
using testing::write_file_text;

// The space in the path is what makes quoting visible: the shell command must wrap it in double
// quotes, while the JSON texts carry it unchanged and the plain argument stays bare.
const McpLaunchCommand kLaunch{.command = "/opt/Quorvel Studio/quorvel", .args = {"--mcp-bridge"}};

// Turns the outcome of a merge into one string. An accepted merge yields "(accepted)", which
// equals no expected message, so a missing refusal fails the comparison. An exception of another
// type is not caught and fails the test itself.
std::string refusal(const std::filesystem::path& path) {
  try {
    // The client's name is a label for messages: "Cursor" comes back as "Cursor's configuration
    // ...".
    merge_mcp_client_config(path, kLaunch, "Cursor");
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.kind(), core::AppErrorKind::kStore);
    return error.text();
  }
  return "(accepted)";
}

// stat follows links, so for a link this gives the mode of the file it leads to.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  // The mask drops the file type but keeps setuid, setgid and sticky next to the permission bits,
  // so a comparison with 0600 also fails if one of those is set.
  return info.st_mode & 07777;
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
  // What follows the prefix is the base64 of the bare server entry in compact form, without the
  // "mcpServers" wrapper that the snippet has.
  EXPECT_EQ(core::base64_decode(link.substr(prefix.size())),
            R"({"command":"/opt/Quorvel Studio/quorvel","args":["--mcp-bridge"]})");
}

TEST(McpInstallPaths, FollowTheConfigFolderAndHome) {
  const testing::TempDir dir;
  // The config folder lies outside the home folder here, so a Claude path built from HOME would
  // not match.
  const testing::ScopedEnv config("XDG_CONFIG_HOME", (dir.path() / "config").c_str());
  const testing::ScopedEnv home("HOME", (dir.path() / "home").c_str());
  EXPECT_EQ(claude_desktop_config_path(), dir.path() / "config" / "Claude" / "claude_desktop_config.json");
  EXPECT_EQ(cursor_config_path(), dir.path() / "home" / ".cursor" / "mcp.json");
}

TEST(McpInstall, CreatesAMissingFileWithoutBackup) {
  const testing::TempDir dir;
  const auto path = dir.path() / "Claude" / "claude_desktop_config.json";
  // The "Claude" folder does not exist yet either, so the merge has to create the parent as well
  // as the file.
  const McpInstallResult result = merge_mcp_client_config(path, kLaunch, "Claude Desktop");
  EXPECT_EQ(result.path, path.string());
  EXPECT_FALSE(result.backup.has_value());
  EXPECT_EQ(read_file_text(path), mcp_config_snippet(kLaunch));
}

TEST(McpInstall, KeepsOtherKeysAndTheUsersOriginalAcrossTwoInstalls) {
  const testing::TempDir dir;
  const auto path = dir.path() / "mcp.json";
  // "z" stands before "a" so that a writer which sorts keys would be caught: the dump below must
  // show the user's order, with the new entry added after "other".
  const std::string original = R"({"z":1,"mcpServers":{"other":{"command":"x"}},"a":[1]})";
  write_file_text(path, original);
  const McpInstallResult first = merge_mcp_client_config(path, kLaunch, "Cursor");
  ASSERT_TRUE(first.backup.has_value());
  EXPECT_EQ(*first.backup, (dir.path() / "mcp.json.quorvel-backup").string());
  const core::Json written = core::parse_json(read_file_text(path));
  EXPECT_EQ(written.dump(),
            R"({"z":1,"mcpServers":{"other":{"command":"x"},"quorvel":{"command":"/opt/Quorvel Studio/quorvel","args":["--mcp-bridge"]}},"a":[1]})");
  // The second install meets a file that already holds the entry. It must neither add to it nor
  // replace the backup: a fresh copy taken now would hold the first install's result, and the
  // user's own text would be lost.
  const McpInstallResult second = merge_mcp_client_config(path, kLaunch, "Cursor");
  EXPECT_EQ(second.backup, first.backup);
  EXPECT_EQ(read_file_text(*second.backup), original);
  EXPECT_EQ(core::parse_json(read_file_text(path)), written);
}

TEST(McpInstall, BlankFileIsReplacedAfterABackup) {
  const testing::TempDir dir;
  const auto path = dir.path() / "mcp.json";
  // Whitespace alone is not valid JSON, yet it counts as an empty configuration and not as a
  // broken one. The backup still keeps it byte for byte.
  write_file_text(path, " \n\t\n");
  const McpInstallResult result = merge_mcp_client_config(path, kLaunch, "Cursor");
  ASSERT_TRUE(result.backup.has_value());
  EXPECT_EQ(read_file_text(*result.backup), " \n\t\n");
  EXPECT_EQ(read_file_text(path), mcp_config_snippet(kLaunch));
}

TEST(McpInstall, RefusesWhatIsNotAnObjectAndWritesNothing) {
  // The first two inputs parse but have the wrong shape, at the root and under "mcpServers". The
  // last two, a trailing comma and a comment, are forms a lenient parser would let through. Their
  // messages are matched only up to the bracket, since the parser's detail follows it.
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
    // A refusal must come before the backup step, or a failed install would leave a stray copy
    // behind.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "mcp.json.quorvel-backup"));
  }
}

// A named pipe would hold the install until some writer came, and a device
// such as /dev/zero never ends: anything but a regular file (after links)
// is refused at once, with nothing written.
TEST(McpInstall, RefusesWhatIsNotARegularFileAtOnce) {
  const testing::TempDir dir;
  const auto pipe = dir.path() / "pipe.json";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const auto device_link = dir.path() / "zero.json";
  std::filesystem::create_symlink("/dev/zero", device_link);
  const auto folder = dir.path() / "folder.json";
  std::filesystem::create_directory(folder);
  const struct {
    std::filesystem::path path;
    std::string text;
  } cases[] = {
      {pipe, pipe.string() + " is a named pipe, not a regular file; nothing was changed."},
      {device_link, device_link.string() + " is a character device, not a regular file; nothing was changed."},
      {folder, folder.string() + " is a folder, not a regular file; nothing was changed."},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.path);
    // The merge runs on another thread so that a read that blocks shows up as a time-out here
    // instead of hanging the whole test run.
    auto refused = std::async(std::launch::async, [&] { return refusal(entry.path); });
    if (refused.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      // Lets a reader stuck on the pipe see its end, so the test can finish.
      ::close(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
      // This failure does not end the test, because the future must still be collected below: one
      // made by std::async waits for its thread when it is destroyed.
      ADD_FAILURE() << "still reading";
    }
    EXPECT_EQ(refused.get(), entry.text);
    // The stem loses ".json" and gets it back with the suffix: "pipe.json" gives "pipe" and then
    // "pipe.json.quorvel-backup".
    EXPECT_FALSE(std::filesystem::exists(dir.path() / (entry.path.stem().string() + ".json.quorvel-backup")));
  }
  // Neither the pipe nor the link may have been swapped for a regular file by a write that
  // replaces its target.
  EXPECT_TRUE(std::filesystem::is_fifo(pipe));
  EXPECT_TRUE(std::filesystem::is_symlink(device_link));
}

TEST(McpInstall, RefusesAConfigurationPastTheSizeLimit) {
  const testing::TempDir dir;
  const auto path = dir.path() / "mcp.json";
  write_file_text(path, "{}");
  // Growing the file pads "{}" with zero bytes to 1048577, one past the limit. Those bytes would
  // not parse either, so getting the size message shows that the size is judged before the
  // content.
  std::filesystem::resize_file(path, kMaxClientConfigBytes + 1);
  EXPECT_EQ(refusal(path), "Cursor's configuration is larger than 1048576 bytes; nothing was changed.");
  EXPECT_EQ(std::filesystem::file_size(path), kMaxClientConfigBytes + 1);
}

// These files hold other servers' keys: a new one and the backup are the
// owner's only, a changed one keeps its mode, and a link stays a link to
// the file that changed.
TEST(McpInstall, KeepsTheFilesPrivateAndWritesThroughALink) {
  const testing::TempDir dir;
  const auto fresh = dir.path() / "fresh" / "mcp.json";
  merge_mcp_client_config(fresh, kLaunch, "Cursor");
  EXPECT_EQ(mode_of(fresh), 0600u);

  const auto kept = dir.path() / "kept.json";
  write_file_text(kept, R"({"mcpServers":{}})");
  // 0640 differs from the 0600 given to new files, so a merge that recreated the file with the
  // default mode would be noticed. The backup gets 0600 even though its source is readable by the
  // group.
  ASSERT_EQ(::chmod(kept.c_str(), 0640), 0);
  const McpInstallResult changed = merge_mcp_client_config(kept, kLaunch, "Cursor");
  EXPECT_EQ(mode_of(kept), 0640u);
  ASSERT_TRUE(changed.backup.has_value());
  EXPECT_EQ(mode_of(*changed.backup), 0600u);

  const auto target = dir.path() / "dotfiles" / "cursor.json";
  write_file_text(target, R"({"a":1})");
  ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
  const auto link = dir.path() / "linked" / "mcp.json";
  std::filesystem::create_directories(link.parent_path());
  // A relative link resolves from its own folder, "linked", and not from the working directory, so
  // the merge has to follow it the way the system does.
  std::filesystem::create_symlink("../dotfiles/cursor.json", link);
  const McpInstallResult through = merge_mcp_client_config(link, kLaunch, "Cursor");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(core::parse_json(read_file_text(target)).at("mcpServers").at("quorvel"), mcp_server_config_entry(kLaunch));
  EXPECT_EQ(mode_of(target), 0604u);
  // The result names the path the caller passed in, not the file behind the link.
  EXPECT_EQ(through.path, link.string());
  ASSERT_TRUE(through.backup.has_value());
  EXPECT_EQ(read_file_text(*through.backup), R"({"a":1})");
}

}  // namespace
}  // namespace quorvel::mcp

