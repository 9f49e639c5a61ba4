/*
 * Checks how a conversation, tools and options become the JSON body of a Gemini request. Messages
 * go through build_gemini_request, which maps roles, repairs the order of calls and results and
 * picks the thinking settings, and then through serialize_gemini_request. Most results are
 * compared as exact text, so key order, raw numbers and dropped keys are part of the contract. The
 * small helpers for schemas, model names and thinking levels are tested on their own at the end.
 */
#include "ai/gemini/gemini_request.hpp"

#include <gtest/gtest.h>

namespace quorvel::ai {
namespace {

AiMessage user(std::string text) { return AiMessage{.role = "user", .content = std::move(text)}; }
AiMessage tool(std::string name, std::string result) {
  return AiMessage{.role = "tool", .content = std::move(result), .name = std::move(name)};
}
// A message may hold text beside its tool calls; the mapping test shows that such text does not
// reach the body.
AiMessage calls(std::vector<AiToolCall> tool_calls, std::string text = "") {
  return AiMessage{.role = "assistant", .content = std::move(text), .tool_calls = std::move(tool_calls)};
}
// The id is the same for each call made here, which does no harm because the written body carries
// no call ids.
AiToolCall call(std::string name, std::string arguments, std::optional<std::string> signature = std::nullopt) {
  return AiToolCall{.id = "id", .name = std::move(name), .arguments = std::move(arguments), .thought_signature = signature};
}

// The "contents" array of the request built from `messages`, as JSON text.
std::string contents_of(const std::vector<AiMessage>& messages, std::string_view system = "") {
  // Without tools, generationConfig comes right after contents, so its key marks where the array
  // ends. The 11 is the length of the quoted contents key with its colon.
  const std::string body = serialize_gemini_request(build_gemini_request("gemini-2.0-flash", system, messages, {}, "auto", {}));
  const auto start = body.find("\"contents\":") + 11;
  return body.substr(start, body.find(",\"generationConfig\"") - start);
}

// Covers the body with its parts present at once. The system text is cut at the turn-context
// marker: what stands before it becomes systemInstruction, and what follows is trimmed, given a
// heading and put in front of the first user text. The schema loses additionalProperties and
// $schema, also inside a property.
TEST(GeminiRequest, TheBodyIsWrittenInGeminisKeyOrder) {
  const std::vector<AiToolDefinition> tools = {
      {"run_query", "Runs SQL", core::RawJson{R"({"type":"object","additionalProperties":false,"properties":{"sql":{"type":"string","$schema":"x"}}})"}}};
  GeminiGenerationOptions options{.thinking_level = "high", .max_output_tokens = 900};
  // The space and the models/ prefix must not hide the model family: the name still counts as 2.5,
  // so level high becomes a budget of 4096.
  const GeminiRequest request =
      build_gemini_request(" models/gemini-2.5-flash", "You are Quorvel.\n<<quorvel:turn-context>>\n  Today is Monday.  ",
                           {user("Count users"), calls({call("run_query", R"({"sql":"SELECT 1"})")}),
                            tool("run_query", R"([{"n":1}])")},
                           tools, "required", options);
  EXPECT_EQ(serialize_gemini_request(request),
            R"({"systemInstruction":{"parts":[{"text":"You are Quorvel."}]},"contents":[)"
            R"({"role":"user","parts":[{"text":"# Turn context — provided by Quorvel for this turn, not written by the user\nToday is Monday."},{"text":"Count users"}]},)"
            R"({"role":"model","parts":[{"functionCall":{"name":"run_query","args":{"sql":"SELECT 1"}},"thoughtSignature":"skip_thought_signature_validator"}]},)"
            R"({"role":"user","parts":[{"functionResponse":{"name":"run_query","response":[{"n":1}]}}]}],)"
            R"("tools":[{"functionDeclarations":[{"name":"run_query","description":"Runs SQL","parameters":{"type":"object","properties":{"sql":{"type":"string"}}}}]}],)"
            R"("toolConfig":{"functionCallingConfig":{"mode":"ANY"}},)"
            R"("generationConfig":{"temperature":0.20000000298023224,"thinkingConfig":{"thinkingBudget":4096,"includeThoughts":true},"maxOutputTokens":900}})");
}

// With none, the tools are left out along with the mode. The choice is compared with its case, so
// REQUIRED falls back to AUTO like an empty or unknown word.
TEST(GeminiRequest, ToolChoiceDecidesTheMode) {
  const std::vector<AiToolDefinition> tools = {{"t", "d", core::RawJson{"null"}}};
  for (const auto& [choice, mode] : std::initializer_list<std::pair<std::string_view, std::optional<std::string>>>{
           {"none", std::nullopt}, {"required", "ANY"}, {"auto", "AUTO"}, {"", "AUTO"}, {"REQUIRED", "AUTO"}}) {
    const GeminiRequest request = build_gemini_request("m", "", {user("x")}, tools, choice, {});
    EXPECT_EQ(request.tool_mode, mode) << choice;
    EXPECT_EQ(request.tools.has_value(), mode.has_value()) << choice;
  }
  // Without tools the required choice has nothing to act on, and no empty tools list is made.
  EXPECT_FALSE(build_gemini_request("m", "", {user("x")}, {}, "required", {}).tools.has_value());
}

// The repairs keep the order in which a model call is followed by its results. Results gather in
// one user content, and user texts after them join it. A result without a call before it cannot
// stay a functionResponse, so it turns into text such as "[Result of a] 1".
TEST(GeminiRequest, TheConversationIsMappedAndRepaired) {
  struct Case {
    std::string name;
    std::vector<AiMessage> messages;
    std::string contents;
  };
  const Case cases[] = {
      {"no messages", {}, R"([{"parts":[{"text":"Hello"}]}])"},
      {"signatures: placeholder on the first call only",
       {user("q"), calls({call("a", "{}"), call("b", "not json", "sig-b")}, "ignored text"), tool("a", "1"), tool("b", "2")},
       R"([{"role":"user","parts":[{"text":"q"}]},{"role":"model","parts":[{"functionCall":{"name":"a","args":{}},"thoughtSignature":"skip_thought_signature_validator"},)"
       R"({"functionCall":{"name":"b","args":{}},"thoughtSignature":"sig-b"}]},{"role":"user","parts":[{"functionResponse":{"name":"a","response":1}},{"functionResponse":{"name":"b","response":2}}]}])"},
      {"tool results gather the user texts after them",
       {user("q"), calls({call("a", "{}")}), tool("a", "word"), tool("", "[1]"), AiMessage{.role = "tool", .content = "{}"},
        user("  "), user("next")},
       R"([{"role":"user","parts":[{"text":"q"}]},{"role":"model","parts":[{"functionCall":{"name":"a","args":{}},"thoughtSignature":"skip_thought_signature_validator"}]},)"
       R"({"role":"user","parts":[{"functionResponse":{"name":"a","response":{"result":"word"}}},{"functionResponse":{"name":"","response":[1]}},)"
       R"({"functionResponse":{"name":"tool","response":{}}},{"text":"next"}]}])"},
      {"leading calls are dropped and their results become text",
       {calls({call("a", "{}")}), tool("a", R"({"n":1})"), user("and?")},
       R"([{"role":"user","parts":[{"text":"[Result of a] {\"n\":1}"},{"text":"and?"}]}])"},
      {"a result without a call is text",
       {user("q"), AiMessage{.role = "assistant", .content = "plain"}, tool("a", "1")},
       R"([{"role":"user","parts":[{"text":"q"}]},{"role":"model","parts":[{"text":"plain"}]},{"role":"user","parts":[{"text":"[Result of a] 1"}]}])"},
      {"an unanswered last call is not sent", {calls({call("a", "{}")})}, R"([{"role":"user","parts":[{"text":"Continue."}]}])"},
      {"same roles merge", {user("a"), AiMessage{.role = "system", .content = ""}, AiMessage{.role = "assistant"}},
       R"([{"role":"user","parts":[{"text":"a"},{"text":""}]}])"},
  };
  for (const Case& c : cases) EXPECT_EQ(contents_of(c.messages), c.contents) << c.name;
}

// Blank context adds nothing. When the conversation opens with the assistant there is no user
// content at the front to join, so the context becomes a user content before it.
TEST(GeminiRequest, TurnContextGoesFirstOrGetsItsOwnContent) {
  EXPECT_EQ(contents_of({user("hi")}, "S\n<<quorvel:turn-context>>\n   "), R"([{"role":"user","parts":[{"text":"hi"}]}])");
  EXPECT_EQ(contents_of({AiMessage{.role = "assistant", .content = "hello"}, user("x")}, "S\n<<quorvel:turn-context>>\nctx"),
            R"([{"role":"user","parts":[{"text":"# Turn context — provided by Quorvel for this turn, not written by the user\nctx"}]},)"
            R"({"role":"model","parts":[{"text":"hello"}]},{"role":"user","parts":[{"text":"x"}]}])");
  const GeminiRequest blank = build_gemini_request("m", "  \n", {user("x")}, {}, "", {});
  EXPECT_FALSE(blank.system_instruction.has_value());
  // Text before the marker keeps its outer spaces; the newline in front of the marker belongs to
  // the marker and goes.
  const GeminiRequest untrimmed = build_gemini_request("m", " S \n<<quorvel:turn-context>>\nc", {user("x")}, {}, "", {});
  EXPECT_EQ(untrimmed.system_instruction->front().text, " S ");
}

// Names with gemini-3 and the latest flash name send a thinkingLevel, 2.5 names send a numeric
// thinkingBudget, and the 2.0 name sends no thinkingConfig even when a level is asked for. The
// match ignores case. Minimal thinking also hides the thoughts, and on 2.5 it means a budget of 0,
// not the 256 that the level minimal stands for.
TEST(GeminiThinkingConfig, FollowsTheModelFamily) {
  struct Case {
    std::string model;
    GeminiGenerationOptions options;
    std::string generation;
  };
  const Case cases[] = {
      {"Gemini-3-Pro", {.minimal_thinking = true}, R"({"temperature":0.20000000298023224,"thinkingConfig":{"thinkingLevel":"minimal","includeThoughts":false}})"},
      {"gemini-3-flash", {.low_thinking = true, .hide_thoughts = true}, R"({"temperature":0.20000000298023224,"thinkingConfig":{"thinkingLevel":"low","includeThoughts":false}})"},
      {"gemini-flash-latest", {.thinking_level = ""}, R"({"temperature":0.20000000298023224,"thinkingConfig":{"thinkingLevel":"","includeThoughts":true}})"},
      {"gemini-2.5-flash", {.thinking_level = "high"}, R"({"temperature":0.20000000298023224,"thinkingConfig":{"thinkingBudget":4096,"includeThoughts":true}})"},
      {"gemini-2.5-pro", {.thinking_level = "low"}, R"({"temperature":0.20000000298023224,"thinkingConfig":{"thinkingBudget":512,"includeThoughts":true}})"},
      {"gemini-2.5-pro", {.minimal_thinking = true}, R"({"temperature":0.20000000298023224,"thinkingConfig":{"thinkingBudget":0,"includeThoughts":false}})"},
      {"gemini-2.0-flash", {.thinking_level = "high"}, R"({"temperature":0.20000000298023224})"},
      {"gemini-2.0-flash", {.json_response = true}, R"({"temperature":0.20000000298023224,"responseMimeType":"application/json"})"},
      {"gemini-2.0-flash", {.response_schema = core::RawJson{"{}"}}, R"({"temperature":0.20000000298023224})"},
      {"gemini-2.0-flash", {.response_schema = core::RawJson{R"({"type":"object"})"}, .json_response = true},
       R"({"temperature":0.20000000298023224,"responseMimeType":"application/json","responseSchema":{"type":"object"}})"},
  };
  for (const Case& c : cases) {
    GeminiRequest request = build_gemini_request(c.model, "", {user("x")}, {}, "", c.options);
    const std::string body = serialize_gemini_request(request);
    // generationConfig is the last key, so the rest of the body is its value plus the brace that
    // closes the request. The 19 is the length of the quoted key with its colon.
    EXPECT_EQ(body.substr(body.find("\"generationConfig\":") + 19), c.generation + "}") << c.model;
  }
}

TEST(GeminiHelpers, SchemasNamesAndLevels) {
  // Unsupported keys go at any depth, inside arrays too: the object in x loses its one key and
  // stays as {}. The $id under properties is removed although it stands there as a property name.
  EXPECT_EQ(sanitize_gemini_schema(core::RawJson{R"({"additionalProperties":true,"type":"object","properties":{"$id":1,"a":{"$schema":"s","type":"string","patternProperties":{}}},"x":[{"unevaluatedProperties":1}]})"}).text,
            R"({"type":"object","properties":{"a":{"type":"string"}},"x":[{}]})");
  // Outer white space is trimmed before the prefix is looked for, and the prefix must match in
  // case. What follows it is not trimmed again.
  EXPECT_EQ(strip_models_prefix("  models/gemini-x \t"), "gemini-x");
  EXPECT_EQ(strip_models_prefix("Models/gemini-x"), "Models/gemini-x");
  EXPECT_EQ(strip_models_prefix("models/ gemini-x"), " gemini-x");
  // Steps run along minimal, low, medium, high and stop at both ends, so two steps up from high
  // stay at high. An unknown level moved down by one gives minimal.
  EXPECT_EQ(next_thinking_level("minimal", 1), "low");
  EXPECT_EQ(next_thinking_level("high", 2), "high");
  EXPECT_EQ(next_thinking_level("turbo", -1), "minimal");
  EXPECT_EQ(next_thinking_level("medium", -1), "low");
  EXPECT_EQ(thinking_budget_for_level("minimal"), 256);
  EXPECT_EQ(thinking_budget_for_level("medium"), 2048);
  EXPECT_EQ(thinking_budget_for_level("high"), 4096);
  EXPECT_EQ(thinking_budget_for_level("low"), 512);
  // An unknown level gets the same budget as low.
  EXPECT_EQ(thinking_budget_for_level("x"), 512);
}

}  // namespace
}  // namespace quorvel::ai
