// Random bodies through the line framer and both providers' line handlers:
// whatever arrives, reading ends in a result or an error, never a crash, and
// every text handed on is well-formed UTF-8.

#include <gtest/gtest.h>

#include <random>

#include "ai/gemini/gemini_stream_events.hpp"
#include "ai/openai/openai_stream.hpp"
#include "ai/stream/sse_line_framer.hpp"
#include "core/app_error.hpp"
#include "core/utf8_check.hpp"
#include "pii/pii_session.hpp"

namespace quorvel::ai {
namespace {

// One chunk in each provider's form, two error forms, and the end marker. They hold both name_1,
// which the session knows, and email_1, which it does not.
const std::vector<std::string> kSeeds = {
    "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"Hi name_1\",\"thought\":true},"
    "{\"functionCall\":{\"name\":\"f\",\"args\":{\"a\":[1,2]}},\"thoughtSignature\":\"s\"}]},\"finishReason\":\"STOP\"}],"
    "\"usageMetadata\":{\"promptTokenCount\":4}}\r\n\r\n",
    "data: {\"choices\":[{\"delta\":{\"content\":\"x email_1\",\"tool_calls\":[{\"index\":0,\"id\":\"c\","
    "\"function\":{\"name\":\"f\",\"arguments\":\"{}\"}}]},\"finish_reason\":\"stop\"}],\"usage\":{\"prompt_tokens\":1,"
    "\"completion_tokens\":2}}\n\n",
    "data: {\"code\":\"provider_error\",\"detail\":\"x (503)\"}\n",
    "data: {\"error\":{\"code\":429,\"message\":\"m\"}}\n",
    "data: [DONE]\n",
};

TEST(StreamRandomInput, NoBodyCrashesTheFramerOrTheHandlers) {
  pii::GuardedPiiSession guarded;
  pii::lock_pii_session(guarded)->placeholder_values["name_1"] = "Ann";
  std::mt19937 random(20261216);
  // Bytes are drawn from here one at a time. JSON punctuation, digits and line ends damage the
  // structure, while single bytes of longer characters, and FF, make broken UTF-8.
  const std::string alphabet = "data: {}[]\":,\\\r\n0123456789-.eE+truefalsnl_\xC3\xA9\xF0\x9F\x98\x80\xFF\xC3";
  for (int round = 0; round < 800; ++round) {
    std::string body;
    // Counts down to and including 0, so a body is made of one to four seeds.
    for (int piece = random() % 4; piece >= 0; --piece) {
      std::string seed = kSeeds[random() % kSeeds.size()];
      // Flip, drop or insert a few bytes.
      for (int edit = random() % 6; edit > 0 && !seed.empty(); --edit) {
        const std::size_t at = random() % seed.size();
        switch (random() % 3) {
          case 0: seed[at] = alphabet[random() % alphabet.size()]; break;
          case 1: seed.erase(at, 1 + random() % 8); break;
          default: seed.insert(at, 1, alphabet[random() % alphabet.size()]);
        }
      }
      body += seed;
    }
    // In one round of ten, 5000 open brackets test how the JSON reading copes with very deep
    // nesting.
    if (round % 10 == 0) body += "data: " + std::string(5000, '[') + "\n";
    // Sink, stream states and framer are new in each round, so nothing held from one body leaks
    // into the next. With eight slots, a push that yields more events loses the surplus.
    StreamDeltaSink sink{.session = &guarded, .events = std::make_shared<StreamEventChannel>(8)};
    GeminiStreamState gemini;
    OpenAiStreamState openai;
    SseLineFramer framer;
    // Both handlers get the same line, whichever provider's form it has, and write into the same
    // sink. Only the second may throw AppError; an exception from the first, or of another type,
    // fails the test.
    const auto handle = [&](const std::vector<std::string>& lines) {
      for (const std::string& line : lines) {
        handle_gemini_sse_event(line, "m", sink, gemini);
        try {
          handle_openai_stream_line(line, openai, sink);
        } catch (const core::AppError&) {
          // An unreadable chunk is an error result, which is fine here.
        }
      }
    };
    // A failed ASSERT returns from this lambda only, so the round goes on after the failure is
    // recorded.
    const auto check_texts = [&] {
      while (auto event = sink.events->receive_for(std::chrono::milliseconds(0))) {
        ASSERT_TRUE(core::is_valid_utf8(event->text)) << body;
      }
    };
    // Pushes take 1 to 40 bytes, so characters and lines are often split. substr shortens the last
    // one. Checking after each push also frees the channel for the next events.
    for (std::size_t at = 0; at < body.size();) {
      const std::size_t size = 1 + random() % 40;
      handle(framer.push(std::string_view(body).substr(at, size)));
      check_texts();
      at += size;
    }
    // The order matters: finish() may still give a last line whose text is held in the sink, and
    // the flush then releases it.
    handle(framer.finish());
    flush_stream_delta_sink(sink);
    check_texts();
    ASSERT_TRUE(core::is_valid_utf8(openai.answer)) << body;
    for (const std::string& part : gemini.answer_parts) ASSERT_TRUE(core::is_valid_utf8(part)) << body;
    // Edits can damage or remove a function name; a call without one must not be among the
    // collected calls.
    for (const AiToolCall& call : collect_openai_stream_tool_calls(openai.pending_tool_calls)) {
      EXPECT_FALSE(call.name.empty());
    }
  }
}

}  // namespace
}  // namespace quorvel::ai
