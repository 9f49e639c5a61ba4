/*
 * Pins the JSON text sent to the chat completions endpoint. Requests are built from a model name,
 * a system prompt, messages, tools and a limit, then serialized and compared either key by key or
 * as whole texts. The model's family, a normalised form of its name, decides which tuning keys are
 * sent and feeds the prompt cache key, while the name itself goes out as given. The functions
 * under test work on their arguments alone, so the tests need no fixture.
 */
#include "ai/openai/openai_request.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"

namespace quorvel::ai {
namespace {

// Parsing lets a test look up single keys whatever their position; the golden tests compare the
// raw text instead, where order matters.
core::Json body_of(std::string_view model, std::optional<std::uint32_t> limit = std::nullopt) {
  return core::parse_json(serialize_openai_request(build_openai_chat_request(model, "S", {}, {}, "auto", false, limit, std::nullopt)));
}

TEST(OpenAiPromptCacheKey, IsTheSipHashOfFamilyAndPromptStart) {
  // Literal keys catch a change of the hash or its input, which comparing two freshly computed
  // keys would miss. Such a change would give the same prompt a different cache key.
  EXPECT_EQ(openai_prompt_cache_key("gpt-5-mini", "You are Quorvel AI (PostgreSQL)."), "quorvel-943c65845cc36c93");
  EXPECT_EQ(openai_prompt_cache_key("gpt-4o", ""), "quorvel-73c79f8607c511fe");
  const std::string prefix(1024, 'a');
  std::string accented;
  for (int i = 0; i < 1024; ++i) accented += "é";
  // The two prompts differ only in character 1025, which no longer counts, so the keys agree. In
  // the next line they differ in the first character, so the keys do not.
  EXPECT_EQ(openai_prompt_cache_key("gpt-4o", prefix + "x"), openai_prompt_cache_key("gpt-4o", prefix + "y"));
  EXPECT_NE(openai_prompt_cache_key("gpt-4o", "b" + prefix), openai_prompt_cache_key("gpt-4o", "c" + prefix));
  // Characters, not bytes, are counted.
  EXPECT_EQ(openai_prompt_cache_key("gpt-4o", accented + "x"), openai_prompt_cache_key("gpt-4o", accented + "y"));
  // "é" takes two bytes in UTF-8, so 1000 bytes are 500 whole characters and the added letter is
  // character 501. It lies within the counted start, so the keys differ.
  EXPECT_NE(openai_prompt_cache_key("gpt-4o", accented.substr(0, 1000) + "x"),
            openai_prompt_cache_key("gpt-4o", accented.substr(0, 1000) + "y"));
}

TEST(OpenAiModelFamily, NormalisesTheName) {
  // Blanks around the name go, letters become lower case, and only the part after the last slash
  // stays, so "a/b/" leaves nothing. A fine-tuned name "ft:base:..." is reduced to its base.
  for (const auto& [model, family] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {" OpenAI/GPT-5-Mini\t", "gpt-5-mini"},
           {"ft:gpt-4o-mini:org:custom:id", "gpt-4o-mini"},
           {"ft:o3-mini:acme::abc", "o3-mini"},
           {"a/b/", ""},
           {"", ""},
       }) {
    EXPECT_EQ(openai_model_family(model), family) << model;
  }
}

TEST(OpenAiChatRequest, FamilyRulesDecideEffortLimitAndTemperature) {
  struct Case {
    std::string model;
    std::optional<std::uint32_t> limit;
    std::string expected;  // the keys between "messages" and "prompt_cache_key"
  };
  // Reasoning families get max_completion_tokens instead of max_tokens, and no temperature. Their
  // limit has a floor: 1 and 300 are sent as 1024, 600 as 1200, and 3,000,000,000 as 4294967295,
  // the largest 32-bit unsigned value. Rows with effort "none" drop the limit altogether. After
  // "gpt-5." a digit is what matters: "gpt-5.1" gets "none", whereas "gpt-5.x" and "gpt-5." are
  // treated like "gpt-5".
  const Case cases[] = {
      {"gpt-4o", 500, R"("temperature":0.20000000298023224,"max_tokens":500)"},
      {"o2-preview", std::nullopt, R"("temperature":0.20000000298023224)"},
      {"x", 7, R"("temperature":0.20000000298023224,"max_tokens":7)"},
      {"gpt-5", 300, R"("max_completion_tokens":1024,"reasoning_effort":"low")"},
      {"o3", 600, R"("max_completion_tokens":1200,"reasoning_effort":"low")"},
      {"GPT-5-MINI", 3'000'000'000U, R"("max_completion_tokens":4294967295,"reasoning_effort":"minimal")"},
      {"o4-mini", std::nullopt, R"("reasoning_effort":"minimal")"},
      {"gpt-5-nano", 1, R"("max_completion_tokens":1024,"reasoning_effort":"minimal")"},
      {"gpt-6-mini", 10, R"("max_completion_tokens":1024,"reasoning_effort":"low")"},
      {"gpt-6-luna-preview", 10, R"("reasoning_effort":"none")"},
      {"gpt-5.1", 10, R"("reasoning_effort":"none")"},
      {"gpt-5.2-mini", 10, R"("reasoning_effort":"none")"},
      {"gpt-5.x", 10, R"("max_completion_tokens":1024,"reasoning_effort":"low")"},
      {"gpt-5.", 10, R"("max_completion_tokens":1024,"reasoning_effort":"low")"},
  };
  for (const Case& c : cases) {
    const std::string body = serialize_openai_request(build_openai_chat_request(c.model, "S", {}, {}, "auto", false, c.limit, std::nullopt));
    // The first "]," closes the messages array, since the only message is "S" and holds no
    // bracket. Adding 2 steps over both characters, so the slice starts at the first tuning key.
    const auto start = body.find("],") + 2;
    const auto end = body.find(",\"prompt_cache_key\"");
    EXPECT_EQ(body.substr(start, end - start), c.expected) << c.model;
  }
  EXPECT_EQ(body_of("gpt-6-luna-preview")["service_tier"], "fast");
  EXPECT_FALSE(body_of("gpt-6-mini").contains("service_tier"));
  // The name is sent with its blanks, but the cache key comes from the family, so differently
  // written names share one key.
  EXPECT_EQ(body_of(" gpt-5-mini ")["model"], " gpt-5-mini ");
  EXPECT_EQ(body_of(" gpt-5-mini ")["prompt_cache_key"], body_of("GPT-5-MINI")["prompt_cache_key"]);
}

TEST(OpenAiChatRequest, TheBodyIsAGoldenText) {
  // A system message in the history is sent as a user message, which leaves the built system
  // prompt as the only one. The tool message has no call id, so an empty tool_call_id is sent and
  // its name is left out. The signature "sig" is not sent either, and an empty list of tool calls
  // is omitted rather than sent as [].
  const std::vector<AiMessage> messages = {
      AiMessage{.role = "system", .content = "be brief"},
      AiMessage{.role = "assistant", .content = "", .tool_calls = std::vector<AiToolCall>{{"c1", "run", R"({"q":"x"})", "sig"}}},
      AiMessage{.role = "tool", .content = "[1]", .name = "run"},
      AiMessage{.role = "assistant", .content = "done", .tool_calls = std::vector<AiToolCall>{}},
  };
  const std::vector<AiToolDefinition> tools = {{"run", "Runs", core::RawJson{R"({"type":"object"})"}}};
  const OpenAiChatRequest request = build_openai_chat_request(
      "gpt-4o", "Sys", messages, tools, "required", true, std::nullopt, core::RawJson{R"({"type":"json_object"})"});
  // Arguments travel as a JSON string, hence the escaped quotes, while the tool schema and the
  // response format are raw JSON inserted as they stand. Streaming also asks for usage through
  // stream_options.
  EXPECT_EQ(serialize_openai_request(request),
            R"({"model":"gpt-4o","messages":[{"role":"system","content":"Sys"},{"role":"user","content":"be brief"},)"
            R"({"role":"assistant","content":"","tool_calls":[{"id":"c1","type":"function","function":{"name":"run","arguments":"{\"q\":\"x\"}"}}]},)"
            R"({"role":"tool","tool_call_id":"","content":"[1]"},{"role":"assistant","content":"done"}],)"
            R"("temperature":0.20000000298023224,"response_format":{"type":"json_object"},"prompt_cache_key":")" +
                openai_prompt_cache_key("gpt-4o", "Sys") +
                R"(","tools":[{"type":"function","function":{"name":"run","description":"Runs","parameters":{"type":"object"}}}],)"
                R"("tool_choice":"required","stream":true,"stream_options":{"include_usage":true}})");
}

TEST(OpenAiChatRequest, ToolChoiceNoneOrNoToolsSendsNoTools) {
  const std::vector<AiToolDefinition> tools = {{"t", "d", core::RawJson{"{}"}}};
  // An empty list wins over "required". The choice is compared exactly, so "Required" falls back
  // to "auto", as does an empty choice.
  for (const auto& [list, choice, expected] :
       std::initializer_list<std::tuple<std::vector<AiToolDefinition>, std::string_view, std::optional<std::string>>>{
           {tools, "none", std::nullopt}, {{}, "required", std::nullopt}, {tools, "Required", "auto"}, {tools, "", "auto"}}) {
    const OpenAiChatRequest request = build_openai_chat_request("gpt-4o", "", {}, list, choice, false, std::nullopt, std::nullopt);
    EXPECT_EQ(request.tool_choice, expected) << choice;
    EXPECT_EQ(request.tools.has_value(), expected.has_value()) << choice;
    const std::string body = serialize_openai_request(request);
    // Without streaming the key is left out, not sent as false; the search for the bare word
    // covers stream_options as well.
    EXPECT_EQ(body.find("stream"), std::string::npos);
  }
}

}  // namespace
}  // namespace quorvel::ai
