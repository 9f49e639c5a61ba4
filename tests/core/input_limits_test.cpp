/*
 * Checks how the JSON object in the environment variable QUORVEL_INPUT_LIMITS changes the bound a
 * reader applies. The tests set or clear the variable through ScopedEnv before they ask
 * input_limit or build a CsvReader, so the order of those lines matters. One test goes through the
 * reader to the error it throws when a record is too long.
 */
#include "core/input_limits.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/csv_reader.hpp"
#include "support/scoped_env.hpp"

namespace quorvel::core {
namespace {

// Stands in the table below for the bound passed by the caller; a row expecting it means the
// variable had no effect.
constexpr std::uint64_t kProduct = 10000;

// Without the variable every reader keeps the product's bound: a CSV record
// of 256 MiB.
TEST(InputLimits, TheProductsBoundHoldsWithoutTheVariable) {
  const testing::ScopedEnv unset("QUORVEL_INPUT_LIMITS", nullptr);
  EXPECT_EQ(kMaxCsvRecordBytes, std::uint64_t{268'435'456});
  EXPECT_EQ(input_limit("csvRecordBytes", kMaxCsvRecordBytes), kMaxCsvRecordBytes);
  std::istringstream input("a," + std::string(5000, 'x') + "\n");
  CsvReader reader(input, {});
  std::vector<std::string> fields;
  ASSERT_TRUE(reader.next_record(fields));
  EXPECT_EQ(fields[1].size(), 5000u);
}

TEST(InputLimits, TheVariableOnlyLowersTheLimitsItNames) {
  struct Case {
    const char* variable;
    std::uint64_t limit;
  };
  // A limit applies only when it is a non-negative integer under the right key of a top-level
  // object. Zero counts as a real limit, while 50000 is above 10000 and so leaves 10000 in force.
  for (const Case& c : std::initializer_list<Case>{{R"({"csvRecordBytes":4096})", 4096},
                                                    {R"({"csvRecordBytes":0})", 0},
                                                    {R"({"csvRecordBytes":50000})", kProduct},
                                                    {R"({"scriptLineBytes":10})", kProduct},
                                                    {R"({"csvRecordBytes":-1})", kProduct},
                                                    {R"({"csvRecordBytes":"10"})", kProduct},
                                                    {R"([{"csvRecordBytes":10}])", kProduct},
                                                    {"csvRecordBytes=10", kProduct},
                                                    {"", kProduct}}) {
    SCOPED_TRACE(c.variable);
    const testing::ScopedEnv limits("QUORVEL_INPUT_LIMITS", c.variable);
    EXPECT_EQ(input_limit("csvRecordBytes", kProduct), c.limit);
  }
}

TEST(InputLimits, ALoweredBoundFailsTheReaderWithItsOwnNumber) {
  const testing::ScopedEnv limits("QUORVEL_INPUT_LIMITS", R"({"csvRecordBytes":4096})");
  std::istringstream input("a,b\nc," + std::string(5000, 'x') + "\n");
  CsvReader reader(input, {});
  std::vector<std::string> fields;
  ASSERT_TRUE(reader.next_record(fields));
  try {
    reader.next_record(fields);
    FAIL() << "no error";
  } catch (const AppError& error) {
    // The first record "a,b" and its newline take 4 bytes, so the second starts at byte 4, counted
    // from zero, while records and lines count from one.
    EXPECT_EQ(error.display(), "Store error: CSV error: record 2 (line 2, byte 4): the record is longer than 4096 bytes");
  }
}

}  // namespace
}  // namespace quorvel::core
