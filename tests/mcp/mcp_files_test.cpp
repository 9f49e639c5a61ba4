/*
 * Checks the two small files the MCP server keeps in its folder, the settings and the endpoint,
 * and the token that goes into the latter. Saved files are compared byte for byte and by mode,
 * then read back from good and bad texts. The two readers fail differently: unusable settings
 * become the defaults, while an unusable endpoint becomes an empty optional.
 */
#include "mcp/mcp_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::mcp {
namespace {

using testing::read_file_text;
using testing::write_file_text;

mode_t file_mode(const std::filesystem::path& path) {
  struct stat info{};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 0777;
}

TEST(McpSettingsFile, ReadsOnlyAnObjectOfTheTwoKeys) {
  // Settings are taken whole or not at all: with "enabled" as a string, the valid "connectionIds"
  // beside it is dropped too. An unknown key is ignored, but a repeated one spoils the file even
  // when both values agree.
  const struct {
    const char* text;
    McpSettings expected;
  } cases[] = {
      {nullptr, {}},
      {R"({"enabled":true})", {.enabled = true}},
      {R"({"enabled":true,"connectionIds":["a","b"],"other":1})", {.enabled = true, .connection_ids = {"a", "b"}}},
      {R"({"enabled":"yes","connectionIds":["a"]})", {}},
      {R"({"enabled":true,"enabled":true})", {}},
      {R"([true,["a"]])", {}},
      {"not json", {}},
  };
  for (const auto& entry : cases) {
    // A null text stands for a missing file and needs a printable name for the trace.
    SCOPED_TRACE(entry.text ? entry.text : "(no file)");
    const testing::TempDir dir;
    if (entry.text) write_file_text(dir.path() / kSettingsFileName, entry.text);
    EXPECT_EQ(load_mcp_settings(dir.path()), entry.expected);
  }
}

TEST(McpSettingsFile, IsWrittenPrettyAndOwnerOnly) {
  const testing::TempDir dir;
  const auto folder = dir.path() / "new";
  // A file is already there, so the save has to replace it: "extra" must be gone afterwards and
  // the mode must be 0600 whatever it was before.
  write_file_text(folder / kSettingsFileName, R"({"enabled":false,"extra":1})");
  save_mcp_settings(folder, McpSettings{.enabled = true, .connection_ids = {"a", "b"}});
  EXPECT_EQ(read_file_text(folder / kSettingsFileName),
            "{\n  \"enabled\": true,\n  \"connectionIds\": [\n    \"a\",\n    \"b\"\n  ]\n}");
  EXPECT_EQ(file_mode(folder / kSettingsFileName), 0600);
  // Default settings still write both keys, the empty list included.
  save_mcp_settings(folder, McpSettings{});
  EXPECT_EQ(read_file_text(folder / kSettingsFileName), "{\n  \"enabled\": false,\n  \"connectionIds\": []\n}");
}

TEST(McpEndpointFile, IsCompactOwnerOnlyAndReadStrictly) {
  const testing::TempDir dir;
  write_mcp_endpoint_file(dir.path(), Endpoint{.port = 47480, .token = "t"});
  EXPECT_EQ(read_file_text(dir.path() / kEndpointFileName), R"({"port":47480,"token":"t"})");
  EXPECT_EQ(file_mode(dir.path() / kEndpointFileName), 0600);
  // 65536 is one more than a 16-bit port can hold and must be refused, not wrapped round to 0. Key
  // order and unknown keys do not matter, but a missing token or a second "port" does.
  const struct {
    const char* text;
    bool readable;
  } cases[] = {{R"({"token":"t","port":1,"x":0})", true},
               {R"({"port":1})", false},
               {R"({"port":65536,"token":"t"})", false},
               {R"({"port":1,"token":"t","port":2})", false},
               {"{", false}};
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.text);
    write_file_text(dir.path() / kEndpointFileName, entry.text);
    EXPECT_EQ(read_mcp_endpoint_file(dir.path()).has_value(), entry.readable);
  }
  remove_mcp_endpoint_file(dir.path());
  // The second removal finds no file and must pass quietly, so callers need not check first.
  remove_mcp_endpoint_file(dir.path());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / kEndpointFileName));
}

TEST(McpToken, IsSixtyFourLowercaseHexDigitsAndNewEachTime) {
  const std::string first = generate_mcp_token();
  EXPECT_EQ(first.size(), 64u);
  // The search looks for the first character outside the set, so npos means there is none; an
  // uppercase digit would fail as well.
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first, generate_mcp_token());
}

}  // namespace
}  // namespace quorvel::mcp
