/*
 * Tests the table that remembers which system texts already have a cache on the Gemini side. A
 * request that qualifies is sent once to create the cache; after that the returned name replaces
 * the system text until the entry grows too old, is forgotten or the table is cleared. A fake
 * server scripts the answers and records what was sent, and a fake clock moves the age forward
 * without waiting. Several tests count the recorded requests, because a wrong reuse or a needless
 * creation shows there.
 */
#include "ai/gemini/gemini_context_cache.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_http_server.hpp"
#include "fakes/fake_steady_clock.hpp"
#include "pii/pii_session.hpp"

namespace quorvel::ai {
// Named after the file: a unity build compiles the program's test files
// together, where helpers of the same name would collide.
namespace gemini_context_cache_test {

using fakes::FakeHttpServer;
using fakes::FakeHttpStep;
using namespace std::chrono_literals;

constexpr const char* kPath = "/v1beta/cachedContents";

// Member order matters here: the context takes its base address from the server when it is
// initialised, and points at guarded, so both must be declared before it.
class GeminiContextCacheTest : public ::testing::Test {
 protected:
  static GeminiRequest request_with_system(std::string system_text) {
    return GeminiRequest{.system_instruction = std::vector<GeminiPart>{GeminiPart{.text = std::move(system_text)}},
                         .contents = {GeminiContent{.role = "user", .parts = {GeminiPart{.text = "hi"}}}}};
  }
  // Queues one answer for the creation path. Answers are used in the order they were queued, so a
  // test can line up two and then create twice.
  void answer_created(const std::string& name) {
    server.script(kPath, {FakeHttpStep::json(200, R"({"name":")" + name + R"(","model":"models/x"})")});
  }
  // Returns the request rewritten to use the cache, or nothing when no cache could be had. The
  // default credential is an API key, the kind that qualifies.
  std::optional<GeminiRequest> create(std::string_view model, const GeminiRequest& request,
                                      const AiCredential& credential = ApiKeyCredential{"k-1"}) {
    return gemini_create_cache(context, credential, model, request, clock);
  }

  FakeHttpServer server;
  fakes::FakeSteadyClock clock;
  pii::GuardedPiiSession guarded;
  ModelCallContext context{.pii = &guarded,
                           .gemini_base = server.base_url() + "/v1beta",
                           .gemini_cache = std::make_shared<GeminiContextCache>()};
  // 4096 bytes is the shortest system text that qualifies; the test for refused requests uses
  // 4095.
  const std::string long_text = std::string(4096, 's');
};

TEST_F(GeminiContextCacheTest, KeyIsTheModelAndTheFnv1aHashOfTheSystemText) {
  // An empty text leaves the 64-bit FNV-1a hash at its starting value, which makes this a check of
  // the constant, while "a" checks one round of the calculation. The model goes into the key
  // exactly as passed, prefix included.
  EXPECT_EQ(gemini_cache_key("gemini-x", ""), "gemini-x:cbf29ce484222325");
  EXPECT_EQ(gemini_cache_key("models/gemini-x", "a"), "models/gemini-x:af63dc4c8601ec8c");
  EXPECT_NE(gemini_cache_key("m", "abc"), gemini_cache_key("m", "abd"));
}

TEST_F(GeminiContextCacheTest, CreatesOnceThenReusesTheNameWithoutTheSystemInstruction) {
  answer_created("cachedContents/c1");
  const GeminiRequest plain = request_with_system(long_text);

  const std::optional<GeminiRequest> cached = create("cache-create", plain);
  ASSERT_TRUE(cached.has_value());
  // The system instruction is gone and the cache name stands in its place. The long decimal is 0.2
  // held as a float and printed as a double, so it is exact and not a rounding slip in the test.
  EXPECT_EQ(serialize_gemini_request(*cached),
            R"({"cachedContent":"cachedContents/c1","contents":[{"role":"user","parts":[{"text":"hi"}]}],)"
            R"("generationConfig":{"temperature":0.20000000298023224}})");
  // The caller's request keeps its system text, so it can still be sent without the cache.
  EXPECT_TRUE(plain.system_instruction.has_value());

  const auto sent = server.requests_to(kPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("x-goog-api-key"), "k-1");
  // The bare model name gets the "models/" prefix in the body. The server is asked to keep the
  // cache for 1800 seconds.
  EXPECT_EQ(sent[0].body,
            R"({"model":"models/cache-create","systemInstruction":{"parts":[{"text":")" + long_text +
                R"("}]},"ttl":"1800s"})");

  const std::optional<GeminiRequest> again = create("cache-create", plain);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->cached_content, "cachedContents/c1");
  // Still one request: the second call was answered from the table.
  EXPECT_EQ(server.requests_to(kPath).size(), 1u);

  // A system text one byte different is another cache.
  answer_created("cachedContents/c2");
  const std::optional<GeminiRequest> other = create("cache-create", request_with_system(long_text + "!"));
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->cached_content, "cachedContents/c2");
}

// The requests are built from one that qualifies and differ from it in a single point, so each row
// tests one condition. The cloud row changes the credential and leaves the request as it is.
TEST_F(GeminiContextCacheTest, RequestsThatDoNotQualifyAreNeverSent) {
  GeminiRequest short_text = request_with_system(std::string(4095, 's'));
  GeminiRequest with_tools = request_with_system(long_text);
  with_tools.tools = std::vector<GeminiFunctionDeclaration>{GeminiFunctionDeclaration{.name = "run_query"}};
  GeminiRequest with_tool_mode = request_with_system(long_text);
  with_tool_mode.tool_mode = "AUTO";
  GeminiRequest already_cached = request_with_system(long_text);
  already_cached.cached_content = "cachedContents/old";
  GeminiRequest second_part = request_with_system(long_text);
  // The text is long enough but sits in the second part; only a text in the first part counts.
  second_part.system_instruction->front().text.reset();
  second_part.system_instruction->push_back(GeminiPart{.text = long_text});
  GeminiRequest no_system = request_with_system(long_text);
  no_system.system_instruction.reset();
  const GeminiRequest qualifying = request_with_system(long_text);

  struct Case {
    const char* name;
    // A reference is enough, since the requests are locals that live until the end of the test.
    const GeminiRequest& request;
    AiCredential credential;
  };
  const ApiKeyCredential key{"k-1"};
  const CloudCredential cloud{.api_base = server.base_url(), .access_token = "acc"};
  for (const Case& c : std::initializer_list<Case>{{"4095 bytes", short_text, key},
                                                   {"tools", with_tools, key},
                                                   {"tool configuration", with_tool_mode, key},
                                                   {"existing cache", already_cached, key},
                                                   {"text in the second part", second_part, key},
                                                   {"no system instruction", no_system, key},
                                                   {"cloud credential", qualifying, cloud}}) {
    SCOPED_TRACE(c.name);
    // An answer is ready on purpose: if a request were sent after all, the creation would succeed
    // and the checks would fail, instead of passing because the server had nothing to say.
    answer_created("cachedContents/never");
    EXPECT_FALSE(create("cache-qualify", c.request, c.credential).has_value());
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(gemini_cache_lookup(*context.gemini_cache, "cache-qualify", long_text, clock).has_value());
}

TEST_F(GeminiContextCacheTest, AnEntryIsServedUntilItsAgeReaches1680Seconds) {
  answer_created("cachedContents/first");
  ASSERT_TRUE(create("cache-age", request_with_system(long_text)).has_value());

  // One millisecond short of the limit. The next step reaches exactly 1680 seconds, which already
  // counts as too old. That is 120 seconds before the 1800 asked of the server run out, so a name
  // is dropped here before it can lapse there.
  clock.advance(1679s + 999ms);
  EXPECT_EQ(gemini_cache_lookup(*context.gemini_cache, "cache-age", long_text, clock), "cachedContents/first");

  clock.advance(1ms);
  answer_created("cachedContents/second");
  const std::optional<GeminiRequest> renewed = create("cache-age", request_with_system(long_text));
  ASSERT_TRUE(renewed.has_value());
  EXPECT_EQ(renewed->cached_content, "cachedContents/second");
  // The count of two shows that the second name came from a new creation.
  EXPECT_EQ(server.requests_to(kPath).size(), 2u);
}

TEST_F(GeminiContextCacheTest, AModelNameWithItsPrefixIsSentUnchangedAndKeyedAsPassed) {
  answer_created("cachedContents/p");
  ASSERT_TRUE(create("models/cache-prefix", request_with_system(long_text)).has_value());
  EXPECT_TRUE(server.requests_to(kPath).at(0).body.starts_with(R"({"model":"models/cache-prefix",)"));
  EXPECT_EQ(gemini_cache_lookup(*context.gemini_cache, "models/cache-prefix", long_text, clock),
            "cachedContents/p");
  // The table does not treat the two spellings as one model: an entry made with the prefix is not
  // found without it, so callers have to use the same spelling throughout.
  EXPECT_FALSE(gemini_cache_lookup(*context.gemini_cache, "cache-prefix", long_text, clock).has_value());
}

TEST_F(GeminiContextCacheTest, AFailedCreationGivesNothingAndStoresNothing) {
  // Four ways to fail: an error status, a body that is not JSON, a name that is not a string, and
  // JSON that is not an object.
  server.script(kPath, {FakeHttpStep::json(400, R"({"error":{"code":400,"message":"too short"}})"),
                        FakeHttpStep::json(200, "not json"), FakeHttpStep::json(200, R"({"name":7})"),
                        FakeHttpStep::json(200, R"(["cachedContents/list"])")});
  for (int attempt = 0; attempt < 4; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_FALSE(create("cache-fail", request_with_system(long_text)).has_value());
  }
  // Each attempt reached the server, so a failure does not stop the next call from trying again.
  EXPECT_EQ(server.requests_to(kPath).size(), 4u);
  EXPECT_FALSE(gemini_cache_lookup(*context.gemini_cache, "cache-fail", long_text, clock).has_value());

  context.gemini_base = "http://example.com/v1beta";  // a key never leaves over plain http
  EXPECT_FALSE(create("cache-fail", request_with_system(long_text)).has_value());
}

TEST_F(GeminiContextCacheTest, ForgettingRemovesOnlyThatEntry) {
  answer_created("cachedContents/a");
  answer_created("cachedContents/b");
  ASSERT_TRUE(create("cache-forget", request_with_system(long_text)).has_value());
  ASSERT_TRUE(create("cache-forget", request_with_system(long_text + "b")).has_value());

  // The entry is found by model and system text, not by the name of the cache, so the text must be
  // the one it was created with.
  gemini_cache_forget(context, "cache-forget", long_text);
  EXPECT_FALSE(gemini_cache_lookup(*context.gemini_cache, "cache-forget", long_text, clock).has_value());
  EXPECT_EQ(gemini_cache_lookup(*context.gemini_cache, "cache-forget", long_text + "b", clock),
            "cachedContents/b");
}

TEST_F(GeminiContextCacheTest, AContextWithoutATableCachesNothing) {
  answer_created("cachedContents/never");
  context.gemini_cache = nullptr;
  // Without a table the call gives up before sending, since there would be nowhere to keep the
  // name. Forgetting must also accept the missing table.
  EXPECT_FALSE(create("cache-none", request_with_system(long_text)).has_value());
  gemini_cache_forget(context, "cache-none", long_text);
  EXPECT_TRUE(server.requests().empty());
}

// What a profile switch does to the table: the previous key's caches go, and
// a table marked unusable by a failed step serves again.
TEST_F(GeminiContextCacheTest, ClearingDropsEveryEntryAndTheUnusableMark) {
  answer_created("cachedContents/old");
  ASSERT_TRUE(create("cache-clear", request_with_system(long_text)).has_value());
  // The mark hides entries without removing them: the lookup finds nothing although the entry is
  // still in the table.
  context.gemini_cache->unusable = true;
  EXPECT_FALSE(gemini_cache_lookup(*context.gemini_cache, "cache-clear", long_text, clock).has_value());

  clear_gemini_context_cache(*context.gemini_cache);
  EXPECT_TRUE(context.gemini_cache->entries.empty());
  answer_created("cachedContents/new");
  // Creating and finding an entry again shows that clearing lifted the mark as well; emptying the
  // entries alone would leave the lookup below without a result.
  ASSERT_TRUE(create("cache-clear", request_with_system(long_text)).has_value());
  EXPECT_EQ(gemini_cache_lookup(*context.gemini_cache, "cache-clear", long_text, clock), "cachedContents/new");
}

}  // namespace gemini_context_cache_test
}  // namespace quorvel::ai
