#pragma once
// The lines of a streamed OpenAI chat answer: each "data:" line carries one
// chunk with a piece of the answer, tool-call fragments (joined by their
// index), the finish reason or the usage; "data: [DONE]" ends the stream.
// Sending the request and the loop over the lines belong to the chat turn.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/chat/chat_request.hpp"
#include "ai/openai/openai_response.hpp"
#include "ai/stream/stream_delta_sink.hpp"
#include "core/record.hpp"

namespace quorvel::ai {

struct OpenAiStreamToolCallFunctionDelta {
  std::optional<std::string> name{};
  std::optional<std::string> arguments{};
};

constexpr auto record_description(const OpenAiStreamToolCallFunctionDelta*) {
  using F = OpenAiStreamToolCallFunctionDelta;
  return core::describe_record<F>("StreamToolCallFunctionDelta", core::field("name", &F::name),
                                  core::field("arguments", &F::arguments));
}

struct OpenAiStreamToolCallDelta {
  std::uint64_t index = 0;
  std::optional<std::string> id{};
  std::optional<std::string> type{};  // read, not used
  std::optional<OpenAiStreamToolCallFunctionDelta> function{};
};

constexpr auto record_description(const OpenAiStreamToolCallDelta*) {
  using D = OpenAiStreamToolCallDelta;
  return core::describe_record<D>("StreamToolCallDelta", core::required("index", &D::index), core::field("id", &D::id),
                                  core::field("type", &D::type), core::field("function", &D::function));
}

struct OpenAiStreamDelta {
  std::optional<std::string> content{};
  std::optional<std::vector<OpenAiStreamToolCallDelta>> tool_calls{};
};

constexpr auto record_description(const OpenAiStreamDelta*) {
  using D = OpenAiStreamDelta;
  return core::describe_record<D>("StreamDelta", core::field("content", &D::content),
                                  core::field("tool_calls", &D::tool_calls));
}

struct OpenAiStreamChoice {
  OpenAiStreamDelta delta{};
  std::optional<std::string> finish_reason{};
};

constexpr auto record_description(const OpenAiStreamChoice*) {
  using C = OpenAiStreamChoice;
  return core::describe_record<C>("StreamChoice", core::required("delta", &C::delta),
                                  core::field("finish_reason", &C::finish_reason));
}

struct OpenAiStreamChunk {
  std::optional<std::vector<OpenAiStreamChoice>> choices{};
  std::optional<std::string> service_tier{};
  std::optional<OpenAiUsage> usage{};
};

constexpr auto record_description(const OpenAiStreamChunk*) {
  using C = OpenAiStreamChunk;
  return core::describe_record<C>("StreamChunk", core::field("choices", &C::choices),
                                  core::field("service_tier", &C::service_tier), core::field("usage", &C::usage));
}

struct PendingToolCall {
  std::string id{};
  std::string name{};
  std::string arguments{};
  bool operator==(const PendingToolCall&) const = default;
};

// What one stream has gathered so far.
struct OpenAiStreamState {
  std::string answer{};  // the raw answer text, still masked
  std::map<std::uint64_t, PendingToolCall> pending_tool_calls{};
  std::optional<OpenAiUsage> usage{};
  std::optional<std::string> finish_reason{};  // the last non-empty one
};

// Reads one trimmed line. Returns true only for the "[DONE]" payload. New
// answer text goes to the sink's answer state and channel as it arrives.
// Throws Query "OpenAI stream parse error: {}" for a chunk that does not read.
bool handle_openai_stream_line(std::string_view line, OpenAiStreamState& state, StreamDeltaSink& sink);

// The tool calls in ascending index: nameless ones left out, a missing id
// made "call_{name}", missing arguments "{}".
std::vector<AiToolCall> collect_openai_stream_tool_calls(const std::map<std::uint64_t, PendingToolCall>& pending);

}  // namespace quorvel::ai
