/*
 * Checks how a chat request is read from JSON, in both its object form and its positional array
 * form, and how provider names are parsed. Most request tests start from a smallest valid object
 * and overlay the members they need, so a failure points at the changed member. Reading errors are
 * turned into plain strings and compared exactly, which makes the wording part of what is tested.
 * Other tests check defaults, null against absent members, and length limits.
 */
#include "ai/chat/chat_request.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/json.hpp"

namespace quorvel::ai {
namespace {

// Holds just the seven members that have no default in object form; dropping one, such as
// language, yields a missing-field error.
constexpr std::string_view kSmallest =
    R"({"provider":"gemini","model":"m","action":"agent","messages":[],"schemaContext":"","dbType":"postgresql","language":"en"})";

AiChatRequest read(std::string_view text) { return deserialize_ai_chat_request(core::parse_json(text)); }

// Turns a reading failure into its message. Another exception type escapes and fails the test, and
// "(read)" marks input that was accepted, so it cannot pass for one of the expected messages.
std::string failure_of(std::string_view text) {
  try {
    read(text);
  } catch (const core::JsonReadError& error) {
    return error.what();
  }
  return "(read)";
}

// The smallest request with `members` set (replacing those it has).
std::string with(std::string_view members) {
  core::Json request = core::parse_json(kSmallest);
  const core::Json changes = core::parse_json("{" + std::string(members) + "}");
  // Assignment by key replaces a member instead of adding a second one, so a duplicate cannot be
  // built this way; the duplicate-field case below has to spell out its own text.
  for (const auto& [key, value] : changes.items()) request[key] = value;
  return request.dump();
}

TEST(AiChatRequestReading, TheSmallestRequestTakesEveryDefault) {
  const AiChatRequest request = read(kSmallest);
  EXPECT_EQ(request.provider, AiProvider::kGemini);
  EXPECT_EQ(request.action, AiChatAction::kAgent);
  // This flag is true when absent, while the six checked next are false.
  EXPECT_TRUE(request.schema_in_system);
  EXPECT_FALSE(request.response_json || request.response_summary || request.response_developer ||
               request.control_tools || request.hide_thoughts || request.offer_dashboard);
  EXPECT_EQ(request.learned_context, "");
  EXPECT_FALSE(request.sql_context.has_value());
  EXPECT_FALSE(request.tools.has_value());
  EXPECT_TRUE(request.agent_flags.empty());
  EXPECT_EQ(request.language, "en");
}

TEST(AiChatRequestReading, FailuresNameWhatWasWrong) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Order of checks matters here. A bad or repeated value is reported as soon as it is met, before
  // missing fields are looked for: the case with a null schemaContext also lacks a provider, yet
  // the null is what gets named. The count 4294967296 is 2^32, one more than a u32 can hold.
  const Case cases[] = {
      {R"({"model":"m"})", "missing field `provider`"},
      {R"({"language":"en","dbType":"x","schemaContext":"","messages":[],"action":"fix","provider":"openai"})",
       "missing field `model`"},
      {R"({"provider":"openai","model":"m","action":"agent","messages":[],"schemaContext":"","dbType":"x"})",
       "missing field `language`"},
      {with(R"("provider":"OpenAI")"), "unknown variant `OpenAI`, expected `openai` or `gemini`"},
      {with(R"("action":"wander")"),
       "unknown variant `wander`, expected one of `generate`, `explain`, `fix`, `optimize`, `change`, `freeform`, "
       "`agent`, `query`, `plan`, `design`"},
      {with(R"("learnedContext":null)"), "invalid type: null, expected a string"},
      {R"({"schemaContext":null,"model":"m"})", "invalid type: null, expected a string"},
      {with(R"("action":{"plan":true})"), "invalid type: boolean `true`, expected unit"},
      {with(R"("action":{})"), "invalid value: map, expected map with a single key"},
      {with(R"("action":{"plan":null,"fix":null})"), "invalid value: map, expected map with a single key"},
      {with(R"("action":7)"), "invalid type: integer `7`, expected string or map"},
      {with(R"("messages":[{"role":"user","meta":{"tokenUsage":{"inputTokens":4294967296,"outputTokens":1}}}])"),
       "invalid value: integer `4294967296`, expected u32"},
      {with(R"("messages":[{"role":"user","meta":{"tokenUsage":{"inputTokens":-1,"outputTokens":1}}}])"),
       "invalid value: integer `-1`, expected u32"},
      {R"({"model":"x","model":"y"})", "duplicate field `model`"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure_of(c.text), c.message) << c.text;
  // A fraction is a wrong kind, whatever its value.
  EXPECT_NE(failure_of(with(R"("messages":[{"role":"user","meta":{"tokenUsage":{"inputTokens":12.0,"outputTokens":1}}}])"))
                .find("invalid type"),
            std::string::npos);
}

TEST(AiChatRequestReading, OptionalAndPresentListsAreToldApart) {
  // Mixes the lenient inputs in one request: unknown members ("extra", "x") are ignored, a message
  // without content reads as an empty string, and null for toolCalls or sqlContext means no value.
  // The output count 4294967295 is the largest a u32 can hold.
  const AiChatRequest request = read(with(
      R"("tools":[],"sqlContext":null,"schemaInSystem":false,"messages":[{"role":"tool","toolCalls":null,"extra":1,)"
      R"("meta":{"kind":"k","x":2,"tokenUsage":{"inputTokens":0,"outputTokens":4294967295,"attempt":2}}}],)"
      R"("agentFlags":["no_metrics"])"));
  // An empty list must stay distinct from no list; the assertion also guards the dereference that
  // follows.
  ASSERT_TRUE(request.tools.has_value());
  EXPECT_TRUE(request.tools->empty());
  EXPECT_FALSE(request.sql_context.has_value());
  EXPECT_FALSE(request.schema_in_system);
  ASSERT_EQ(request.messages.size(), 1u);
  EXPECT_EQ(request.messages[0].content, "");
  EXPECT_FALSE(request.messages[0].tool_calls.has_value());
  ASSERT_TRUE(request.messages[0].meta && request.messages[0].meta->token_usage);
  EXPECT_EQ(request.messages[0].meta->token_usage->output_tokens, 4294967295u);
  EXPECT_EQ(request.messages[0].meta->token_usage->attempt, 2u);
  EXPECT_EQ(request.agent_flags, std::vector<std::string>{"no_metrics"});

  // An explicit null reads the same as leaving the member out, in contrast to the empty list
  // above.
  const AiChatRequest with_null_tools = read(with(R"("tools":null)"));
  EXPECT_FALSE(with_null_tools.tools.has_value());
}

TEST(AiChatRequestReading, ToolDefinitionsKeepTheirSchemaEvenNull) {
  // The parameters member is required, but null is a valid value for it. It is kept as raw JSON
  // text, so null becomes the four characters "null", while leaving the member out is an error.
  const AiChatRequest request = read(with(
      R"("tools":[{"name":"a","description":"d","parameters":null},{"name":"b","description":"e","parameters":{"type":"object"}}])"));
  ASSERT_EQ(request.tools->size(), 2u);
  EXPECT_EQ((*request.tools)[0].parameters.text, "null");
  EXPECT_EQ((*request.tools)[1].parameters.text, R"({"type":"object"})");
  EXPECT_EQ(failure_of(with(R"("tools":[{"name":"a","description":"d"}])")), "missing field `parameters`");
}

TEST(AiChatRequestReading, ThePositionalFormNeedsSeventeenToThirtyValues) {
  // Sixteen values in field order, with the provider first, the database type ninth and the
  // language twelfth. That is one short of the minimum.
  const std::string sixteen =
      R"(["openai","m","generate",[],null,"","",true,"mysql","","","en","","","",""])";
  std::string seventeen = sixteen;
  // Inserting at size() - 1 places the new value just before the closing bracket.
  seventeen.insert(seventeen.size() - 1, ",null");
  std::string thirty_one = seventeen;
  // Adds fourteen values: six nulls, six flags, a list and a number. 17 + 14 = 31, so the trailing
  // 0 is the one value beyond the thirty allowed.
  thirty_one.insert(thirty_one.size() - 1,
                    R"(,null,null,null,null,null,null,false,false,false,false,false,false,[],0)");
  // The two length errors are worded differently: too few values names the struct and its full
  // size, too many does not.
  EXPECT_EQ(failure_of(sixteen), "invalid length 16, expected struct AiChatRequest with 30 elements");
  EXPECT_EQ(failure_of(thirty_one), "invalid length 31, expected fewer elements in array");
  const AiChatRequest request = read(seventeen);
  EXPECT_EQ(request.db_type, "mysql");
  EXPECT_TRUE(request.agent_flags.empty());
  // The message's `meta` may be left out of an object but not of an array.
  EXPECT_EQ(failure_of(with(R"("messages":[["user","hi"]])")),
            "invalid length 2, expected struct AiMessage with 6 elements");
  // A third value is enough although the struct has six elements, so the last three may be left
  // off an array.
  EXPECT_EQ(read(with(R"("messages":[["user","hi",null]])")).messages[0].content, "hi");
}

TEST(ParseAiProvider, AcceptsOnlyTheExactNames) {
  EXPECT_EQ(parse_ai_provider("openai"), AiProvider::kOpenAi);
  EXPECT_EQ(parse_ai_provider("gemini"), AiProvider::kGemini);
  // Case, a space on either side and an empty name all count as unknown. The message repeats the
  // input untrimmed, so the space stays visible.
  for (std::string_view bad : {"Gemini", " openai", "openai ", ""}) {
    try {
      parse_ai_provider(bad);
      ADD_FAILURE() << bad;
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()), "Unknown AI provider: " + std::string(bad));
    }
  }
}

}  // namespace
}  // namespace quorvel::ai
