/*
 * Runs single enrichment batches with a fake sender in place of the model and looks at the
 * outcome: replies that could be read, tables that failed, and whether the rate limit was hit. The
 * sender either returns fixed text or throws, so no network is needed.
 */
#include "ai/enrichment/enrichment_run.hpp"

#include <gtest/gtest.h>

#include "cloud/cloud_errors.hpp"
#include "core/app_error.hpp"

namespace quorvel::ai {
namespace enrichment_run_test {

// The metadata stays empty because these tests only follow the keys from the batch into the
// outcome.
std::vector<EnrichmentTable> tables(std::initializer_list<const char*> keys) {
  std::vector<EnrichmentTable> batch;
  for (const char* key : keys) batch.emplace_back(key, schema_index::TableMetadata{});
  return batch;
}

// The text is moved into the returned function, which therefore owns it and can outlive the
// argument.
EnrichmentSender answering(std::string content) {
  return [content = std::move(content)](const EnrichmentPrompt&) { return AiChatReply{.content = content}; };
}

// A reply that is not JSON counts a failed attempt for every table it was
// for, one table alone included: otherwise that table would stay pending and
// be sent again for ever.
TEST(EnrichmentBatch, AReplyThatIsNotJsonFailsItsTables) {
  struct Case {
    const char* name;
    std::vector<EnrichmentTable> batch;
    std::string content;
    std::vector<std::string> failed;
  };
  for (const Case& c : std::vector<Case>{
           {"one table, prose", tables({"public.a"}), "I cannot describe this table.", {"public.a"}},
           {"one table, empty", tables({"public.a"}), "", {"public.a"}},
           {"one table, cut before its first brace closes", tables({"public.a"}), "{\"description\": tru", {"public.a"}},
           {"two tables, prose", tables({"public.a", "public.b"}), "no", {"public.a", "public.b"}},
       }) {
    SCOPED_TRACE(c.name);
    const BatchOutcome outcome = enrichment_batch_task(c.batch, "English", answering(c.content));
    EXPECT_TRUE(outcome.replies.empty());
    EXPECT_EQ(outcome.failed, c.failed);
    EXPECT_FALSE(outcome.rate_limited);
  }
  // The counterpart to the rows above: a readable object is passed on under its table's key, and
  // nothing counts as failed.
  const BatchOutcome read = enrichment_batch_task(tables({"public.a"}), "English", answering(R"({"description":"d"})"));
  EXPECT_TRUE(read.failed.empty());
  ASSERT_EQ(read.replies.size(), 1u);
  EXPECT_EQ(read.replies.front().first, "public.a");
}

// Only the proxy's rate-limit code ends the run, never a text that merely
// quotes it.
TEST(EnrichmentBatch, TheRateLimitIsToldByItsCode) {
  struct Case {
    const char* name;
    core::AppError error;
    bool rate_limited;
  };
  // Status 429 is enough whatever its body says, and a 400 counts when its code field says so. The
  // last two rows carry the word only as text, in a query error and in the body of a 500, and must
  // not count.
  for (const Case& c : std::vector<Case>{
           {"the proxy's 429", cloud::map_cloud_error_response(429, R"({"detail":"slow down"})"), true},
           {"a rate_limited code word", cloud::map_cloud_error_response(400, R"({"code":"rate_limited"})"), true},
           {"a model text quoting the word", core::AppError::query("model said CLOUD_RATE_LIMIT"), false},
           {"a server error", cloud::map_cloud_error_response(500, "CLOUD_RATE_LIMIT"), false},
       }) {
    SCOPED_TRACE(c.name);
    const EnrichmentSender failing = [&](const EnrichmentPrompt&) -> AiChatReply { throw c.error; };
    const BatchOutcome outcome = enrichment_batch_task(tables({"public.a", "public.b"}), "English", failing);
    EXPECT_EQ(outcome.rate_limited, c.rate_limited);
    // An error thrown by the sender does not leave the task; it lists the whole batch as failed,
    // with or without the rate limit.
    EXPECT_EQ(outcome.failed, (std::vector<std::string>{"public.a", "public.b"}));
  }
}

}  // namespace enrichment_run_test
}  // namespace quorvel::ai
