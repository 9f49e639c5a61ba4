#pragma once
// The lines of a streamed Gemini answer: each "data:" line carries one
// GenerateResponse with a piece of the answer (often the whole answer so
// far, sent again), or an error object that the proxy or the provider put
// into the stream. New answer and thought text goes to the delta sink as it
// arrives; calls are collected as tool calls.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ai/chat/chat_request.hpp"
#include "ai/gemini/gemini_response.hpp"
#include "ai/stream/stream_delta_sink.hpp"

namespace quorvel::ai {

// What one attempt's stream has gathered so far.
struct GeminiStreamState {
  std::vector<std::string> answer_parts{};  // their concatenation is the answer, still masked
  std::vector<std::string> thought_parts{};
  std::vector<AiToolCall> tool_calls{};
  std::optional<std::string> finish_reason{};
  std::optional<std::string> block_reason{};
  std::optional<GeminiUsageMetadata> usage{};
};

// Why an attempt failed, and whether it may be tried again.
struct GeminiAttemptError {
  std::string message{};
  bool retry = false;
  bool operator==(const GeminiAttemptError&) const = default;
};

// Reads one trimmed line; none when it was read. A payload that is not JSON
// fails without retry ("Gemini stream parse error [model={}]: {}"); an error
// object fails with its message and retry flag ("{} [model={}]"). With
// `delta_shown`, it is set when text was handed to the sink.
std::optional<GeminiAttemptError> handle_gemini_sse_event(std::string_view line, std::string_view model,
                                                          StreamDeltaSink& sink, GeminiStreamState& state,
                                                          bool* delta_shown = nullptr);

// Stores `text` among `parts` and gives the part to show: all of it when new,
// only the new end of a cumulative resend, none for a repeat.
std::optional<std::string> append_stream_text(std::vector<std::string>& parts, std::string_view text);

// The message (redacted) and retry flag of a proxy error object
// {"code":"provider_error"|"provider_network","detail":...} or a provider
// error object {"error":{"code":...,"message":...}}; none for anything else.
std::optional<GeminiAttemptError> provider_error_json(const nlohmann::ordered_json& value);

// The keys of every object in `parts`, in order, repeats kept.
std::vector<std::string> collect_part_keys(const nlohmann::ordered_json& parts);

}  // namespace quorvel::ai
