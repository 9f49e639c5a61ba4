// The installers through the real binary: their file work never holds up
// the calls that come after them.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/quorvel_process.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::mcp {
namespace {

TEST(McpInstallCommands, AConfigurationThatIsAPipeHoldsUpNoOtherCall) {
  const testing::TempDir root;
  const std::filesystem::path config = root.path() / "home" / ".cursor" / "mcp.json";
  std::filesystem::create_directories(config.parent_path());
  ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0);
  testing::QuorvelProcess app(root.path());
  const int install = app.send_call("mcp_install_cursor");
  EXPECT_TRUE(app.answer(app.send_call("ping")).ok);
  const testing::CallAnswer refused = app.answer(install);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "Store error: " + config.string() + " is a named pipe, not a regular file; nothing was changed.");
}

}  // namespace
}  // namespace quorvel::mcp
