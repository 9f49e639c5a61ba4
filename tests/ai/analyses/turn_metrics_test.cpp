#include "ai/analyses/turn_metrics.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::ai {
namespace turn_metrics_test {

namespace fs = std::filesystem;
using core::Json;

TEST(SanitizeTurnRecord, KeepsNumbersFlagsObjectsAndOnlyLabelStrings) {
  struct Case {
    std::string label;
    std::string record;
    std::string kept;
  };
  const std::vector<Case> cases = {
      {"empty", "{}", "{}"},
      {"nulls and free text go", R"({"a":null,"note":"free text","title":"x"})", "{}"},
      {"label string, free string, number",
       R"({"model":"gpt","question":"why?","total_ms":12.5})",
       R"({"model":"gpt","total_ms":12.5})"},
      {"every label key at the top",
       R"({"provider":"a","model":"b","tool_set":"c","outcome":"d","retry_kind":"e","app_mode":"f","phase":"g",)"
       R"("blocked_by":"h","path":"i","db_type":"j","response_style":"k","other":"l"})",
       R"({"provider":"a","model":"b","tool_set":"c","outcome":"d","retry_kind":"e","app_mode":"f","phase":"g",)"
       R"("blocked_by":"h","path":"i","db_type":"j","response_style":"k"})"},
      {"nested labels survive at any depth; emptied objects and arrays stay",
       R"({"shadow":{"phase":"answer","done":true,"why":"x","deeper":{"blocked_by":"budget","n":null}},)"
       R"("retries":{"sql":2,"note":"x"},"empty":{"a":"x"},"gone":["a",null]})",
       R"({"shadow":{"phase":"answer","done":true,"deeper":{"blocked_by":"budget"}},"retries":{"sql":2},)"
       R"("empty":{},"gone":[]})"},
      {"arrays keep numbers, flags and sanitised objects in order",
       R"({"calls":[1,"x",true,null,[2],{"phase":"plan","text":"t","elapsed_ms":3},-0.5,{}]})",
       R"({"calls":[1,true,{"phase":"plan","elapsed_ms":3},-0.5,{}]})"},
      {"a repeated key counts once, with its last value at its first place",
       R"({"model":"a","n":1,"model":"b"})", R"({"model":"b","n":1})"},
      {"a repeated key whose last value is dropped is gone", R"({"n":1,"n":null,"m":2})", R"({"m":2})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(sanitize_turn_record(core::parse_json(c.record)).dump(), c.kept);
  }
}

class TurnMetricsFile : public ::testing::Test {
 protected:
  fs::path file() const { return dir.path() / "agent-turns.jsonl"; }
  fs::path older() const { return dir.path() / "agent-turns.jsonl.1"; }

  // Records `record` and returns the diagnostic line it wrote.
  std::string record_and_log(TurnMetricsLog& log, const fs::path& folder, const std::string& record) {
    ::testing::internal::CaptureStderr();
    record_turn_metrics(log, folder, core::RawJson{record});
    return ::testing::internal::GetCapturedStderr();
  }

  static void fill(const fs::path& path, std::uintmax_t size) {
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
  }

  testing::TempDir dir;
};

TEST_F(TurnMetricsFile, WritesOneCompactLinePerRecordAndNothingForTheRest) {
  TurnMetricsLog log;
  const fs::path folder = dir.path() / "new" / "profile";
  const std::string wrote = "[turn-metrics] wrote " + (folder / "agent-turns.jsonl").string() + "\n";
  for (const char* dropped : {"null", "[1,{\"a\":1}]", "\"text\"", "42", "{}", R"({"a":null,"b":"free"})"}) {
    SCOPED_TRACE(dropped);
    EXPECT_EQ(record_and_log(log, folder, dropped), wrote);
  }
  EXPECT_FALSE(fs::exists(folder));

  EXPECT_EQ(record_and_log(log, folder, R"({ "at" : 1, "model" : "m\u00e9", "note": "x" })"), wrote);
  EXPECT_EQ(record_and_log(log, folder, R"({"at":2})"), wrote);
  EXPECT_EQ(testing::read_file_text(folder / "agent-turns.jsonl"), "{\"at\":1,\"model\":\"mé\"}\n{\"at\":2}\n");
}

TEST_F(TurnMetricsFile, MovesTheFileAsideFromEightMebibytesOn) {
  TurnMetricsLog log;
  fill(file(), kTurnMetricsRotateBytes - 1);
  record_and_log(log, dir.path(), R"({"n":1})");
  EXPECT_EQ(fs::file_size(file()), kTurnMetricsRotateBytes - 1 + 8);
  EXPECT_FALSE(fs::exists(older()));

  fill(file(), kTurnMetricsRotateBytes);
  std::ofstream(older()) << "an older generation\n";
  record_and_log(log, dir.path(), R"({"n":2})");
  EXPECT_EQ(testing::read_file_text(file()), "{\"n\":2}\n");
  EXPECT_EQ(fs::file_size(older()), kTurnMetricsRotateBytes);
}

TEST_F(TurnMetricsFile, ReportsAFolderOrFileThatCannotBeWritten) {
  TurnMetricsLog log;
  std::ofstream(dir.path() / "plain-file") << "x";
  EXPECT_EQ(record_and_log(log, dir.path() / "plain-file" / "profile", R"({"n":1})"),
            "[turn-metrics] write failed: Not a directory\n");

  fs::create_directories(file());  // a folder where the file should be
  EXPECT_EQ(record_and_log(log, dir.path(), R"({"n":1})"), "[turn-metrics] write failed: Is a directory\n");
}

// Eight writers with one rotation falling mid-way: without the log's lock a
// rotation could move a freshly started file over the full one (losing its
// lines) or two lines could share a write. The first rotation is held open
// until another writer has moved the file and started a new one, which only
// an unserialised log allows; a serialised one gives up after a bounded
// number of turns and rotates alone. The lines at stake are those of the
// writers that run into the held rotation, each with 40% of its records
// still to write; more records a writer would only add lines before and
// after the one rotation.
TEST_F(TurnMetricsFile, ConcurrentRecordingsLoseNoLineAcrossARotation) {
  constexpr int kThreads = 8;
  constexpr int kRecords = 250;
  const auto record_of = [](int thread, int seq) {
    return R"({"thread":)" + std::to_string(thread) + R"(,"seq":)" + std::to_string(seq) + R"(,"phase":"answer"})";
  };
  std::uintmax_t total = 0;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kRecords; ++i) total += record_of(t, i).size() + 1;
  }
  // One rotation: it happens once 60% is written, and the rest stays below.
  TurnMetricsLog log(total * 6 / 10);
  std::atomic<bool> first_rotation{true};
  log.set_before_rotation_for_test([&] {
    if (!first_rotation.exchange(false)) return;
    for (int turn = 0; turn < 20'000 && !(fs::exists(older()) && fs::exists(file())); ++turn) {
      std::this_thread::yield();
    }
  });

  ::testing::internal::CaptureStderr();
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kRecords; ++i) record_turn_metrics(log, dir.path(), core::RawJson{record_of(t, i)});
    });
  }
  for (std::thread& writer : writers) writer.join();
  ::testing::internal::GetCapturedStderr();

  std::set<std::pair<int, int>> seen;
  std::size_t lines = 0;
  for (const fs::path& path : {older(), file()}) {
    std::istringstream text(testing::read_file_text(path));
    for (std::string line; std::getline(text, line); ++lines) {
      const Json record = core::parse_json(line);
      ASSERT_EQ(record.dump(), line);
      ASSERT_TRUE(seen.emplace(record.at("thread").get<int>(), record.at("seq").get<int>()).second) << line;
    }
  }
  EXPECT_EQ(lines, static_cast<std::size_t>(kThreads * kRecords));
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kRecords));
  EXPECT_GE(fs::file_size(older()), total * 6 / 10);
  EXPECT_LT(fs::file_size(file()), total * 6 / 10);
}

}  // namespace turn_metrics_test
}  // namespace quorvel::ai
