#pragma once
// The body of every call to an OpenAI-style chat-completions service, with
// the program's knowledge of the model families: which reason, what effort
// and token-limit key each gets, whether a temperature is sent, and a
// prompt-cache key shared by calls with the same family and system prompt.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/chat/chat_request.hpp"
#include "core/record.hpp"

namespace quorvel::ai {

struct OpenAiChatRequest {
  std::string model{};
  core::RawJson messages{};  // the JSON array of message objects
  std::optional<float> temperature{};
  std::optional<std::uint32_t> max_tokens{};
  std::optional<std::uint32_t> max_completion_tokens{};
  std::optional<std::string> reasoning_effort{};
  std::optional<core::RawJson> response_format{};
  std::string prompt_cache_key{};
  std::optional<std::string> service_tier{};
  std::optional<std::vector<AiToolDefinition>> tools{};
  std::optional<std::string> tool_choice{};
  bool stream = false;  // also asks for the usage at the end of the stream
};

// The normalised family of a model name: trimmed, ASCII lower case, the part
// after the last "/", without "ft:", cut at the first ":".
std::string openai_model_family(std::string_view model);

// "quorvel-" and the SipHash-1-3 (zero key) of the family and the first 1024
// characters of the system prompt, in 16 hexadecimal digits.
std::string openai_prompt_cache_key(std::string_view family, std::string_view system_prompt);

// The name every report schema is sent under in a chat round's response
// format, whichever report it is.
inline constexpr std::string_view kOpenAiReportFormatName = "executive_brief";

// {"type":"json_schema","json_schema":{"name":…,"strict":true,"schema":…}}.
core::RawJson openai_json_schema_format(std::string_view name, const core::RawJson& schema);

// OpenAI takes the system prompt as one message, so the first turn-context
// marker line (which splits the fixed prompt from the round's context for
// Gemini) becomes one line feed; later ones stay.
std::string openai_system_text(std::string_view system_prompt);

OpenAiChatRequest build_openai_chat_request(std::string_view model, std::string_view system_prompt,
                                            const std::vector<AiMessage>& messages,
                                            const std::vector<AiToolDefinition>& tools, std::string_view tool_choice,
                                            bool stream, std::optional<std::uint32_t> max_tokens,
                                            const std::optional<core::RawJson>& response_format);

// The body's compact JSON text, keys in the fixed order.
std::string serialize_openai_request(const OpenAiChatRequest& request);

}  // namespace quorvel::ai
