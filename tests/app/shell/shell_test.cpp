#include <gtest/gtest.h>

#include <fstream>

#include "support/quorvel_process.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::app {
namespace {

using testing::QuorvelProcess;

TEST(Shell, AnswersCallsAndKeepsServingAfterBadLines) {
  testing::TempDir dir;
  QuorvelProcess quorvel(dir.path());
  EXPECT_EQ(quorvel.call_line("ping"), R"({"id":1,"ok":"pong"})");
  quorvel.send_line("this is not json");
  EXPECT_EQ(quorvel.read_line().value_or("").rfind(R"({"id":null,"err":"invalid IPC message: )", 0), 0u);
  quorvel.send_line(R"({"id":"x","cmd":5})");
  EXPECT_EQ(quorvel.read_line(), R"({"id":"x","err":"invalid IPC message: \"cmd\" must be a string"})");
  EXPECT_EQ(quorvel.call_line("Ping"), R"({"id":2,"err":"Command Ping not found"})");
  EXPECT_EQ(quorvel.call_line("ping"), R"({"id":3,"ok":"pong"})");
  EXPECT_EQ(quorvel.finish(), 0);
}

TEST(Shell, ExitsOnCloseRequest) {
  testing::TempDir dir;
  QuorvelProcess quorvel(dir.path());
  EXPECT_EQ(quorvel.call_line("ping"), R"({"id":1,"ok":"pong"})");
  quorvel.send_line(R"({"window":"close-requested"})");
  EXPECT_FALSE(quorvel.read_line(std::chrono::seconds(10)).has_value());
  EXPECT_EQ(quorvel.finish(), 0);
}

TEST(Shell, SecondLaunchHandsItsDeepLinkToTheRunningInstance) {
  testing::TempDir dir;
  QuorvelProcess first(dir.path());
  EXPECT_EQ(first.call_line("plugin:deep-link|get_current"), R"({"id":1,"ok":null})");

  // Ignored launches: two URLs, or another scheme. They still end at once.
  EXPECT_EQ(testing::run_quorvel_once(dir.path(), {"quorvel://a", "quorvel://b"}), 0);
  EXPECT_EQ(testing::run_quorvel_once(dir.path(), {"https://example.com"}), 0);
  EXPECT_EQ(testing::run_quorvel_once(dir.path(), {"QUORVEL://auth/callback?code=1"}), 0);

  const auto event = first.read_line();
  EXPECT_EQ(event, R"({"event":"deep-link://new-url","payload":["QUORVEL://auth/callback?code=1"]})");
  EXPECT_EQ(first.call_line("plugin:deep-link|get_current"), R"({"id":2,"ok":["QUORVEL://auth/callback?code=1"]})");
  EXPECT_EQ(first.call_line("ping"), R"({"id":3,"ok":"pong"})");
  EXPECT_TRUE(first.take_other_lines().empty());
  EXPECT_EQ(first.finish(), 0);
}

TEST(Shell, RegistersTheDeepLinkSchemeAsADesktopEntry) {
  testing::TempDir dir;
  QuorvelProcess quorvel(dir.path());
  EXPECT_EQ(quorvel.call_line("ping"), R"({"id":1,"ok":"pong"})");
  EXPECT_EQ(quorvel.finish(), 0);
  const auto entry = dir.path() / "data/applications/com.tamberworks.quorvel-quorvel.desktop";
  std::ifstream in(entry);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(content.find("MimeType=x-scheme-handler/quorvel;"), std::string::npos);
  EXPECT_NE(content.find("Exec=\"" + testing::quorvel_binary().string() + "\" %u"), std::string::npos);
}

TEST(ProcessEntry, OnlyTheExactSwitchSelectsTheBridge) {
  testing::TempDir dir;
  // The bridge is not part of this build and says so with status 2; the
  // shell ends with 0 at end of input.
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  for (const Case& c : std::initializer_list<Case>{{{"unrelated", "--mcp-bridge"}, 2},
                                                     {{"--MCP-BRIDGE"}, 0},
                                                     {{"--mcp-bridge=1"}, 0},
                                                     {{}, 0}}) {
    EXPECT_EQ(testing::run_quorvel_once(dir.path(), c.args), c.status);
  }
}

}  // namespace
}  // namespace quorvel::app
