// Small workbooks built to cost a reader its stack or gigabytes of memory
// (make_hostile_workbooks.py), each through create_file_database over the
// real binary: every one gives a clear error or a bounded result, nothing
// half-written stays in the folder, the process still answers "ping", and
// its peak memory stays bounded. The binary runs with its shared-string
// bound lowered to 1,000, so a table of 1,100 passes it; the product's
// bounds are checked in tests/core/input_limits_test.cpp.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "core/json.hpp"
#include "support/process_memory.hpp"
#include "support/quorvel_process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::import_files {
namespace hostile_workbooks_integration_test {

namespace fs = std::filesystem;

// Sanitizers add shadow memory and keep freed blocks in quarantine; the
// bound of the normal build is the one the benchmark shows.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::uint64_t kPeakAllowanceMib = 1000;
#else
constexpr std::uint64_t kPeakAllowanceMib = 400;
#endif

struct Case {
  std::string file;
  // The tables as {name, rows} pairs, or the error.
  std::string tables;
  std::string error;
  std::vector<std::string> warnings;
};

TEST(HostileWorkbooks, EachGivesAClearErrorOrABoundedResult) {
  testing::TempDir dir;
  const fs::path sources = dir.path() / "sources";
  ASSERT_EQ(std::system(("/usr/bin/python3 " + std::string(QUORVEL_WORKBOOK_FIXTURES_DIR) +
                         "/make_hostile_workbooks.py " + sources.string())
                            .c_str()),
            0);
  const testing::ScopedEnv limits("QUORVEL_INPUT_LIMITS", R"({"sharedStrings":1000})");
  testing::QuorvelProcess app(dir.path());
  const fs::path folder = app.data_dir() / "guest" / "file-databases";
  const auto files_in_folder = [&] {
    std::size_t count = 0;
    if (fs::exists(folder)) count = static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
    return count;
  };
  const std::string deeper = " could not be read (content.xml nests elements more than 256 deep).";
  const std::string spaces = " could not be read (the sheet holds more than 268435456 bytes of text).";
  const std::vector<Case> cases = {
      {"deep_groups.ods", R"([["deep_groups_good",1]])", "", {"deep_groups.ods › Deep" + deeper}},
      {"deep_spans.ods", R"([["deep_spans_good",1]])", "", {"deep_spans.ods › Spans" + deeper}},
      {"spaces.ods",
       R"([["spaces_good",1]])",
       "",
       {"spaces.ods › Spaces0" + spaces, "spaces.ods › Spaces1" + spaces, "spaces.ods › Spaces2" + spaces}},
      // Only the header holds a value: a table without rows.
      {"empty_tags.xlsx", R"([["empty_tags",0]])", "", {}},
      {"shared_strings.xlsx", "",
       "Store error: shared_strings.xlsx: could not open the workbook (the shared strings are more than 1000)",
       {}},
      {"one_part_four_sheets.xlsx",
       R"([["one_part_four_sheets_s1",199999],["one_part_four_sheets_s2",199999],)"
       R"(["one_part_four_sheets_s3",199999],["one_part_four_sheets_s4",199999]])",
       "",
       {}},
  };
  std::size_t built = 0;
  for (const Case& item : cases) {
    SCOPED_TRACE(item.file);
    const std::string args = core::Json{{"paths", {(sources / item.file).string()}}, {"name", "x"}}.dump();
    // Reading tens of megabytes of XML takes a while under the sanitizers.
    const testing::CallAnswer answer = app.answer(app.send_call("create_file_database", args), std::chrono::minutes(5));
    if (!item.error.empty()) {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.value, item.error);
    } else {
      ASSERT_TRUE(answer.ok) << answer.value.dump();
      const core::Json& result = answer.value;
      core::Json tables = core::Json::array();
      for (const core::Json& table : result["tables"]) tables.push_back({table["name"], table["rows"]});
      EXPECT_EQ(tables.dump(), item.tables);
      EXPECT_EQ(result["warnings"], core::Json(item.warnings));
      ++built;
    }
    // One file per build that succeeded; none for a failure.
    EXPECT_EQ(files_in_folder(), built);
    EXPECT_EQ(app.ok("ping"), "pong");
  }
  const std::uint64_t peak = testing::peak_resident_mib(app.pid());
  std::cout << "peak resident memory: " << peak << " MiB\n";
  EXPECT_LT(peak, kPeakAllowanceMib);
}

}  // namespace hostile_workbooks_integration_test
}  // namespace quorvel::import_files
