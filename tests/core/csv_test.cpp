#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/csv_reader.hpp"
#include "core/csv_writer.hpp"

namespace quorvel::core {
namespace {

using Records = std::vector<std::vector<std::string>>;

Records read_all(const std::string& text, CsvReadOptions options = {}) {
  std::istringstream input(text);
  CsvReader reader(input, options);
  Records records;
  std::vector<std::string> fields;
  while (reader.next_record(fields)) records.push_back(fields);
  return records;
}

std::string read_error(const std::string& text) {
  try {
    read_all(text);
  } catch (const AppError& error) {
    EXPECT_EQ(error.kind(), AppErrorKind::kStore);
    return error.display();
  }
  ADD_FAILURE() << "no error for " << text;
  return "";
}

TEST(CsvReader, ReadsQuotingLineEndsAndKeepsFieldsUntrimmed) {
  struct Case {
    std::string text;
    Records expected;
  };
  for (const Case& c : std::vector<Case>{
           {"a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
           {"a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}},
           {"a,b\r1,2", {{"a", "b"}, {"1", "2"}}},
           {" a , b \n", {{" a ", " b "}}},
           {"\"x,\"\"y\"\"\",\"l1\nl2\r\nl3\"\n", {{"x,\"y\"", "l1\nl2\r\nl3"}}},
           {"\"\",\n", {{"", ""}}},
           {"\"\"\n\n\"\"\n", {{""}, {""}}},
           {"\xEF\xBB\xBFid,name\n", {{"id", "name"}}},
           {"a\"b,c\n", {{"a\"b", "c"}}},
           {"caf\xC3\xA9,\xE2\x82\xAC\n", {{"caf\xC3\xA9", "\xE2\x82\xAC"}}},
           {"", {}},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_all(c.text), c.expected);
  }
}

TEST(CsvReader, TakesTheDelimiterAsAParameter) {
  EXPECT_EQ(read_all("a\tb,c\n\"x\ty\"\tz\n", {.delimiter = '\t'}), (Records{{"a", "b,c"}, {"x\ty", "z"}}));
  EXPECT_EQ(read_all("a;b\n1\n", {.delimiter = ';', .equal_field_counts = false}), (Records{{"a", "b"}, {"1"}}));
}

TEST(CsvReader, NamesRecordLineAndByteInItsMessages) {
  EXPECT_EQ(read_error("a,b\n1,2\n\"x\ny\",2,3\n"),
            "Store error: CSV error: record 3 (line 3, byte 8): found a record with 3 fields, but the first record "
            "has 2 fields");
  EXPECT_EQ(read_error("a\n\xFF\n"), "Store error: CSV error: record 2 (line 2, byte 2): field 1 is not valid UTF-8");
  EXPECT_EQ(read_error("a,b\n\"open,1\n"),
            "Store error: CSV error: record 2 (line 2, byte 4): the input ends inside a quoted field");
}

TEST(CsvReader, HandsOverFieldsThatAreNotUtf8WhenAllowed) {
  const std::string text("id,b\n1,\"\xFF\x00\"\",\xC3\"\n2,\xE2\x82\n", 21);
  EXPECT_EQ(read_all(text, {.fields_may_be_bytes = true}),
            (Records{{"id", "b"}, {"1", std::string("\xFF\x00\",\xC3", 5)}, {"2", "\xE2\x82"}}));
  EXPECT_EQ(read_error(text), "Store error: CSV error: record 2 (line 2, byte 5): field 2 is not valid UTF-8");
}

TEST(CsvReader, StreamsPastItsBufferAndCountsRecords) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += std::to_string(i) + ",\"v" + std::to_string(i) + "\"\n";
  std::istringstream input(text);
  CsvReader reader(input, {});
  std::vector<std::string> fields;
  std::uint64_t count = 0;
  while (reader.next_record(fields)) {
    ASSERT_EQ(fields, (std::vector<std::string>{std::to_string(count), "v" + std::to_string(count)}));
    ++count;
  }
  EXPECT_EQ(count, 5000u);
  EXPECT_EQ(reader.record_number(), 5000u);
}

std::string write_all(const Records& records, char delimiter = ',') {
  std::ostringstream output;
  CsvWriter writer(output, delimiter);
  for (const auto& record : records) {
    for (const std::string& field : record) writer.write_field(field);
    writer.end_record();
  }
  writer.flush();
  return output.str();
}

TEST(CsvWriter, QuotesOnlyWhereNeededAndReadsBackTheSame) {
  const Records records{{"plain", "with,comma", "say \"hi\"", "l1\nl2", "cr\r", " pad ", "tab\tback\\slash"},
                        {"", "", "", "", "", "", ""}};
  const std::string text = write_all(records);
  EXPECT_EQ(text,
            "plain,\"with,comma\",\"say \"\"hi\"\"\",\"l1\nl2\",\"cr\r\", pad ,tab\tback\\slash\n"
            ",,,,,,\n");
  EXPECT_EQ(read_all(text), records);
  EXPECT_EQ(write_all({{"a\tb", "c"}}, '\t'), "\"a\tb\"\tc\n");
}

// Unquoted, a record holding only this field would end a `\copy … FROM`.
TEST(CsvWriter, QuotesCopysEndOfDataMarker) {
  const std::string text = write_all({{"h"}, {"\\."}, {"x"}});
  EXPECT_EQ(text, "h\n\"\\.\"\nx\n");
  EXPECT_EQ(read_all(text), (Records{{"h"}, {"\\."}, {"x"}}));
}

TEST(CsvWriter, WritesALoneEmptyFieldAsTwoQuotes) {
  const std::string text = write_all({{"h"}, {""}, {"x"}});
  EXPECT_EQ(text, "h\n\"\"\nx\n");
  EXPECT_EQ(read_all(text), (Records{{"h"}, {""}, {"x"}}));
}

TEST(CsvWriter, RefusesARecordOfAnotherLength) {
  std::ostringstream output;
  CsvWriter writer(output);
  writer.write_field("a");
  writer.end_record();
  writer.write_field("a");
  writer.write_field("b");
  try {
    writer.end_record();
    ADD_FAILURE() << "no error";
  } catch (const AppError& error) {
    EXPECT_EQ(error.display(),
              "Store error: CSV error: found a record with 2 fields, but the first record has 1 fields");
  }
}

}  // namespace
}  // namespace quorvel::core
