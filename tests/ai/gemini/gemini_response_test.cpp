/*
 * Checks how the text of a Gemini answer is read into a GenerateResponse. The first test shows
 * what is accepted and how absent, null and empty values differ afterwards; the second shows which
 * input makes the whole reading fail, and with which message. The reader is lenient about unknown
 * keys but strict about types, so a single bad part costs the entire answer.
 */
#include "ai/gemini/gemini_response.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"

namespace quorvel::ai {
// Named after the file: a unity build compiles the program's test files
// together, where helpers of the same name would collide.
namespace gemini_response_test {

// Gives the message of the reading error, or a marker when the text was read. Other exception
// types are not caught and fail the test.
std::string failure_of(std::string_view text) {
  try {
    read_generate_response(text);
  } catch (const core::JsonReadError& error) {
    return error.what();
  }
  return "(read)";
}

// A missing key and a null both leave the field without a value, while an empty array or an empty
// string is a value that was read.
TEST(GenerateResponseReading, ReadsWhatIsThereAndLeavesTheRestEmpty) {
  const GenerateResponse empty = read_generate_response("{}");
  EXPECT_FALSE(empty.candidates || empty.usage_metadata || empty.prompt_feedback);
  EXPECT_TRUE(read_generate_response(R"({"candidates":[]})").candidates->empty());
  EXPECT_FALSE(read_generate_response(R"({"candidates":null})").candidates.has_value());

  // Candidates grow from empty to full, and the last one holds seven parts whose positions the
  // checks below rely on. Unknown keys such as extra and modelVersion are skipped, nested content
  // included.
  const GenerateResponse full = read_generate_response(
      R"({"candidates":[{},{"content":null,"finishReason":""},{"content":{"role":"model"}},)"
      R"({"content":{"parts":[{},{"text":"a","thoughtSignature":"s","extra":{"deep":[1]}},{"thought":null},)"
      R"({"functionCall":{"name":"f"}},{"functionCall":{"name":"g","args":[1],"thoughtSignature":"x"}},)"
      R"({"functionCall":{"name":"h","args":{"a":1},"thought_signature":"sig"}},)"
      R"({"functionResponse":{"name":"r","response":null}}]}}],)"
      R"("usageMetadata":{"promptTokenCount":4294967295,"candidatesTokenCount":null,"thoughtsTokenCount":0},)"
      R"("promptFeedback":{"blockReason":"SAFETY"},"modelVersion":"x"})");
  const auto& candidates = *full.candidates;
  ASSERT_EQ(candidates.size(), 4u);
  EXPECT_FALSE(candidates[0].content || candidates[0].finish_reason);
  EXPECT_FALSE(candidates[1].content.has_value());
  EXPECT_EQ(candidates[1].finish_reason, "");
  EXPECT_EQ(candidates[2].content->role, "model");
  EXPECT_TRUE(candidates[2].content->parts.empty());
  const auto& parts = candidates[3].content->parts;
  ASSERT_EQ(parts.size(), 7u);
  EXPECT_FALSE(parts[0].text || parts[0].thought || parts[0].function_call || parts[0].function_response ||
               parts[0].thought_signature);
  EXPECT_EQ(parts[1].text, "a");
  EXPECT_EQ(parts[1].thought_signature, "s");
  EXPECT_FALSE(parts[2].thought.has_value());
  // Arguments are kept as raw JSON text. Missing ones read as null, and [1] is kept although it is
  // not an object.
  EXPECT_EQ(parts[3].function_call->args.text, "null");
  EXPECT_EQ(parts[4].function_call->args.text, "[1]");
  // Inside a functionCall the signature is read under thought_signature alone; the camel-case key
  // counts beside the call, as in the second part.
  EXPECT_FALSE(parts[4].function_call->thought_signature.has_value());
  EXPECT_EQ(parts[5].function_call->thought_signature, "sig");
  // A response that is present but null is kept as the text null; leaving the key out is an error,
  // as the next test shows.
  EXPECT_EQ(parts[6].function_response->response.text, "null");
  EXPECT_EQ(full.usage_metadata->prompt_token_count, 4294967295u);
  EXPECT_FALSE(full.usage_metadata->candidates_token_count.has_value());
  // A count of 0 is a value and stays distinct from a count that was not sent.
  EXPECT_EQ(full.usage_metadata->thoughts_token_count, 0u);
  EXPECT_FALSE(full.usage_metadata->cached_content_token_count.has_value());
  EXPECT_EQ(full.prompt_feedback->block_reason, "SAFETY");
}

// Null is allowed for content, but not for parts, for a candidate or for a part. Counts must fit
// in 32 unsigned bits: 4294967295 is read above, and one more is refused here, as is -1.
TEST(GenerateResponseReading, BrokenRulesFailTheWholeReading) {
  for (const auto& [text, message] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {R"({"candidates":[{"content":{"parts":[{"functionCall":{"args":{}}}]}}]})", "missing field `name`"},
           {R"({"candidates":[{"content":{"parts":[{"functionResponse":{"name":"r"}}]}}]})", "missing field `response`"},
           {R"({"candidates":[{"content":{"parts":[{"text":"a","text":"b"}]}}]})", "duplicate field `text`"},
           {R"({"candidates":[{"content":{"parts":null}}]})", "invalid type: null, expected a sequence"},
           {R"({"candidates":[null]})", "invalid type: null, expected struct Candidate"},
           {R"({"candidates":[{"content":{"parts":[null]}}]})", "invalid type: null, expected struct Part"},
           {R"({"candidates":{}})", "invalid type: map, expected a sequence"},
           {R"({"usageMetadata":{"promptTokenCount":4294967296}})", "invalid value: integer `4294967296`, expected u32"},
           {R"({"usageMetadata":{"promptTokenCount":-1}})", "invalid value: integer `-1`, expected u32"},
       }) {
    EXPECT_EQ(failure_of(text), message) << text;
  }
  // These messages are checked by their start alone. Even 12.0 is refused as a count, and neither
  // "true" nor 1 passes for a boolean.
  for (std::string_view text : {R"({"usageMetadata":{"promptTokenCount":12.0}})",
                                R"({"candidates":[{"content":{"parts":[{"thought":"true"}]}}]})",
                                R"({"candidates":[{"content":{"parts":[{"thought":1}]}}]})", "null", R"("text")"}) {
    EXPECT_TRUE(failure_of(text).starts_with("invalid type")) << text << ": " << failure_of(text);
  }
}

}  // namespace gemini_response_test
}  // namespace quorvel::ai
