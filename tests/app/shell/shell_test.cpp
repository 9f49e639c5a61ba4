/*
 * Starts the built program as a child process over a temporary directory and checks the JSON lines
 * it writes back. A test sends either a numbered call through `call_line`, whose ids count up from
 * 1 within a process, or raw bytes that leave that count alone. The directory is the shared state:
 * through it a second launch reaches the first one, and a later start finds the desktop entry an
 * earlier one wrote. Those entries are read only after `finish` has returned the exit code.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "support/quorvel_process.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::app {
namespace {

using testing::QuorvelProcess;

// The two raw lines take no number, so the miscased `Ping` is call 2. It is refused but still uses
// up its id, and the next call is 3.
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

// Lines that once crashed or stalled the shell, and a plain call.
std::vector<std::string> hostile_lines() {
  const auto repeat = [](std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
  };
  // The fifth line adds its NUL as a char, since a literal turned into a `std::string` would end
  // there. The sixth is not a raw string, because a raw string would keep `\xff` as four
  // characters.
  return {
      R"({"id":1,"cmd":"ping","args":{}})",
      R"({"id":2,"cmd":"ping","args":{"x":)" + repeat("[", 60'000) + repeat("]", 60'000) + "}}",
      R"({"id":)" + repeat("[", 100'000) + repeat("]", 100'000) + R"(,"cmd":"ping"})",
      R"({"id":3,"cmd":"ping","args":)" + repeat(R"({"a":)", 20'000) + "0" + repeat(R"(,"b":1})", 20'000) + "}",
      std::string(R"({"id":4,"cmd":"ping"})") + '\0' + R"({"id":5,"cmd":"ping"})",
      "{\"id\":6,\"cmd\":\"ping\",\"args\":{\"s\":\"\xff\xfe\xc3\x28\"}}",
      R"({"id":7,"cmd":"ping","args":{"s":")" + std::string(1'000'000, 'x') + R"("}})",
  };
}

TEST(Shell, HostileLinesAreEachAnsweredOnceAndTheShellGoesOn) {
  testing::TempDir dir;
  QuorvelProcess quorvel(dir.path());
  const std::vector<std::string> seeds = hostile_lines();
  // The fixed seed repeats the same rounds under the same standard library, so a failing round can
  // be run again.
  std::mt19937 random(20'261'216);
  // `bound` must be at least 1, since 0 would make `bound - 1` wrap round to the largest `size_t`.
  const auto below = [&random](std::size_t bound) {
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
  };
  for (int round = 0; round < 120; ++round) {
    std::string line = seeds[below(seeds.size())];
    switch (below(4)) {
      case 0: break;
      // Adding 1 keeps at least the first byte: a 30-byte line is cut to between 1 and 30 bytes.
      case 1: line.resize(below(line.size()) + 1); break;
      case 2: line[below(line.size())] = static_cast<char>(below(256)); break;
      default: line.insert(below(line.size()), 1, below(2) == 0 ? '\0' : '\xff'); break;
    }
    // A changed byte may have become a newline, which would make two lines, and so two answers,
    // out of one.
    std::erase(line, '\n');
    SCOPED_TRACE(::testing::Message() << "round " << round << ", line starting " << line.substr(0, 60));
    // Written in up to four pieces, as a pipe may deliver it.
    for (std::size_t sent = 0, pieces = below(4) + 1; pieces > 0; --pieces) {
      // The last piece takes what is left; the earlier ones may be empty. Once all bytes are sent
      // the bound is 0 + 1, so `below` still has a valid range and returns 0.
      const std::size_t piece = pieces == 1 ? line.size() - sent : below(line.size() - sent + 1);
      quorvel.send_bytes(std::string_view(line).substr(sent, piece));
      sent += piece;
    }
    quorvel.send_bytes("\n");
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    const std::optional<std::string> answer = quorvel.read_line();
    ASSERT_TRUE(answer.has_value()) << "no answer";
    const core::Json parsed = core::parse_json(*answer);
    EXPECT_TRUE(parsed.contains("id") && (parsed.contains("ok") || parsed.contains("err"))) << *answer;
  }
  EXPECT_EQ(quorvel.call_line("ping"), R"({"id":1,"ok":"pong"})");
  EXPECT_TRUE(quorvel.take_other_lines().empty());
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
  // This call shows that no link is held yet, and its answer proves the first instance is up
  // before the others start.
  EXPECT_EQ(first.call_line("plugin:deep-link|get_current"), R"({"id":1,"ok":null})");

  // Ignored launches: two URLs, or another scheme. They still end at once.
  // The three start together: each start of the sanitized binary takes a
  // second or more, and none waits for another.
  std::vector<std::future<int>> launches;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"quorvel://a", "quorvel://b"}, {"https://example.com"}, {"QUORVEL://auth/callback?code=1"}}) {
    // `args` is copied, as the list it comes from ends with the loop while the task may still run;
    // `dir` outlives the futures.
    launches.push_back(std::async(std::launch::async, [&dir, args] { return testing::run_quorvel_once(dir.path(), args); }));
  }
  for (std::future<int>& launch : launches) EXPECT_EQ(launch.get(), 0);

  // Only the third launch yields an event: the scheme matches in capitals too, and the URL is
  // passed on as typed.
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

std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// When `stat` fails, the zeroed struct gives inode 0 and the expectation fails the test. That also
// catches a missing entry, which `read_whole` would return as empty text.
ino_t inode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_ino;
}

TEST(Shell, RewritesTheDesktopEntryOnlyWhenItsContentDiffers) {
  testing::TempDir dir;
  const auto entry = dir.path() / "data/applications/com.tamberworks.quorvel-quorvel.desktop";
  const auto start_once = [&] {
    QuorvelProcess quorvel(dir.path());
    EXPECT_EQ(quorvel.call_line("ping"), R"({"id":1,"ok":"pong"})");
    EXPECT_EQ(quorvel.finish(), 0);
  };
  start_once();
  const std::string written = read_whole(entry);
  const ino_t first_inode = inode_of(entry);

  // An unchanged entry is left as it is (a rewrite renames a new file in).
  start_once();
  // A new file would exist beside the old one until the rename, so it could not have the same
  // inode number. Equal content alone would not tell a rewrite from no write.
  EXPECT_EQ(inode_of(entry), first_inode);

  // A stale entry, say from a moved binary, is replaced.
  std::ofstream(entry, std::ios::trunc) << "[Desktop Entry]\nExec=/old/place/quorvel %u\n";
  // The temporary stream closes at the end of its statement, so the stale text is in the file
  // before the shell starts.
  start_once();
  EXPECT_EQ(read_whole(entry), written);
}

TEST(ProcessEntry, OnlyTheExactSwitchSelectsTheBridge) {
  // The bridge answers a JSON-RPC ping by itself (no server runs); the shell
  // answers the same line as a call it cannot read.
  const std::string bridge_answer = R"({"jsonrpc":"2.0","id":7,"result":{}})";
  struct Case {
    std::vector<std::string> args;
    bool bridge;
  };
  // The switch counts even after another argument, but not in capitals or with a value attached.
  for (const Case& c : std::initializer_list<Case>{{{"unrelated", "--mcp-bridge"}, true},
                                                     {{"--MCP-BRIDGE"}, false},
                                                     {{"--mcp-bridge=1"}, false},
                                                     {{}, false}}) {
    SCOPED_TRACE(c.args.empty() ? std::string("no arguments") : c.args.back());
    testing::TempDir dir;
    testing::QuorvelProcess process(dir.path(), c.args);
    process.send_line(R"({"jsonrpc":"2.0","id":7,"method":"ping"})");
    const std::optional<std::string> line = process.read_line();
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(*line == bridge_answer, c.bridge) << *line;
  }
}

}  // namespace
}  // namespace quorvel::app
