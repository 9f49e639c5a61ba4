/*
 * Checks how raw model text becomes JSON, and how the elements of a batch reply are handed to the
 * tables asked about. Text around the JSON is cut off and a reply that breaks off is closed where
 * possible. What cannot be read yields no value, and its tables are reported as missing.
 */
#include "ai/enrichment/enrichment_reply.hpp"

#include <gtest/gtest.h>

namespace quorvel::ai {
namespace enrichment_reply_test {

// Raw replies as the model may send them, and the JSON each reads as.
TEST(EnrichmentReply, RawRepliesAreCutAndRepaired) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Here you go: {\"a\":1} hope it helps", R"({"a":1})"},
      {"  {\"a\":[1,2", R"({"a":[1,2]})"},
      {"{\"a\":\"cut", R"({"a":"cut"})"},
      {"{\"a\":1,", R"({"a":1})"},
      {R"({"t":[{"x":1},{"y":{"z")", R"({"t":[{"x":1}]})"},
      {R"("bare")", R"("bare")"},
      {R"(["a","b"])", R"(["a","b"])"},
      {"not json", ""},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    const std::optional<core::Json> value = read_raw_reply(text);
    EXPECT_EQ(value ? value->dump() : "", expected);
  }
  EXPECT_EQ(close_open_json(R"({"a":"x\"y)"), R"({"a":"x\"y"})");
  EXPECT_EQ(close_open_json(R"({"a":[{)"), R"({"a":[{]}})");
}

TEST(EnrichmentReply, BatchElementsFindTheirTables) {
  const std::vector<std::string> keys = {"public.orders", "public.customers", "sales.items", "sales.stock"};
  struct Case {
    std::string reply;
    std::vector<std::pair<std::string, std::string>> entries;
    std::vector<std::string> missing;
  };
  // Names match without regard to case, outer spaces or a left-out schema; the first of two
  // elements for a table wins and "invoices" is dropped. Unnamed elements go by position, so the
  // fifth has no table left. An element that breaks off is not used, which leaves its table
  // missing.
  const std::vector<Case> cases = {
      {R"({"tables":[{"table":"ORDERS","d":1},{"table":" public.Customers ","d":2},{"table":"invoices"},{"table":"orders","d":3}]})",
       {{"public.orders", R"({"d":1})"}, {"public.customers", R"({"d":2})"}},
       {"sales.items", "sales.stock"}},
      {R"({"tables":[{"d":1},{"table":" ","d":2},"x",{"d":4},{"d":5}]})",
       {{"public.orders", R"({"d":1})"}, {"public.customers", R"({"d":2})"}, {"sales.items", R"("x")"},
        {"sales.stock", R"({"d":4})"}},
       {}},
      {R"(Sure! {"tables":[{"table":"orders","d":1},{"table":"customers","columns":[{"name":"a","ro)",
       {{"public.orders", R"({"d":1})"}},
       {"public.customers", "sales.items", "sales.stock"}},
      {R"({"rows":[]})", {}, keys},
      {"nothing", {}, keys},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    const BatchReply reply = read_batch_reply(c.reply, keys);
    EXPECT_EQ(reply.entries, c.entries);
    EXPECT_EQ(reply.missing, c.missing);
  }
}

}  // namespace enrichment_reply_test
}  // namespace quorvel::ai
