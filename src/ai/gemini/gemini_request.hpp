#pragma once
// The body of every Gemini call: the conversation of one round mapped onto
// Gemini's two roles ("user", "model"), tool results grouped into user
// contents, calls without answers dropped, signatures filled in, and the
// thinking configuration picked from the model name. JSON values travel as
// compact text (core::RawJson).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/chat/chat_request.hpp"
#include "core/record.hpp"

namespace quorvel::ai {

// The line that separates the fixed system prompt from its per-round context.
inline constexpr std::string_view kTurnContextMarker = "\n<<quorvel:turn-context>>\n";
inline constexpr std::string_view kGeminiApiBase = "https://generativelanguage.googleapis.com/v1beta";

// The records below are written into requests by hand (Gemini's key
// order) and read from answers by the record rules (gemini_response.hpp).

struct GeminiFunctionCall {
  std::string name{};
  core::RawJson args{};  // taken as received; null when absent
  // Only the snake-case key belongs to the call; answers put the signature
  // on the part.
  std::optional<std::string> thought_signature{};
};

constexpr auto record_description(const GeminiFunctionCall*) {
  using C = GeminiFunctionCall;
  return core::describe_record<C>("GeminiFunctionCall", core::required("name", &C::name), core::field("args", &C::args),
                                  core::field("thought_signature", &C::thought_signature));
}

struct GeminiFunctionResponse {
  std::string name{};
  core::RawJson response{};
};

constexpr auto record_description(const GeminiFunctionResponse*) {
  using R = GeminiFunctionResponse;
  return core::describe_record<R>("GeminiFunctionResponse", core::required("name", &R::name),
                                  core::required("response", &R::response));
}

struct GeminiPart {
  std::optional<std::string> text{};
  std::optional<bool> thought{};
  std::optional<GeminiFunctionCall> function_call{};
  std::optional<GeminiFunctionResponse> function_response{};
  std::optional<std::string> thought_signature{};
};

constexpr auto record_description(const GeminiPart*) {
  using P = GeminiPart;
  return core::describe_record<P>("Part", core::field("text", &P::text), core::field("thought", &P::thought),
                                  core::field("functionCall", &P::function_call),
                                  core::field("functionResponse", &P::function_response),
                                  core::field("thoughtSignature", &P::thought_signature));
}

struct GeminiContent {
  std::optional<std::string> role{};
  std::vector<GeminiPart> parts{};
};

constexpr auto record_description(const GeminiContent*) {
  return core::describe_record<GeminiContent>("Content", core::field("role", &GeminiContent::role),
                                              core::field("parts", &GeminiContent::parts));
}

struct GeminiFunctionDeclaration {
  std::string name{};
  std::string description{};
  core::RawJson parameters{};
};

struct GeminiThinkingConfig {
  std::optional<std::string> thinking_level{};
  std::optional<std::int32_t> thinking_budget{};
  bool include_thoughts = false;
};

struct GeminiGenerationConfig {
  float temperature = 0.2F;
  std::optional<GeminiThinkingConfig> thinking_config{};
  std::optional<std::uint32_t> max_output_tokens{};
  std::optional<std::string> response_mime_type{};
  std::optional<core::RawJson> response_schema{};
};

struct GeminiRequest {
  std::optional<std::string> cached_content{};
  std::optional<std::vector<GeminiPart>> system_instruction{};
  std::vector<GeminiContent> contents{};
  std::optional<std::vector<GeminiFunctionDeclaration>> tools{};  // one tool holding every declaration
  std::optional<std::string> tool_mode{};                         // "AUTO" or "ANY"
  GeminiGenerationConfig generation_config{};
};

// What the caller wants of one request.
struct GeminiGenerationOptions {
  std::optional<std::string> thinking_level{};
  std::optional<core::RawJson> response_schema{};
  std::optional<std::uint32_t> max_output_tokens{};
  bool json_response = false;
  // The least thinking the model allows (level "minimal" or budget 0),
  // without thought summaries.
  bool minimal_thinking = false;
  // One level above the least (level "low" or budget 256).
  bool low_thinking = false;
  bool hide_thoughts = false;
};

GeminiRequest build_gemini_request(std::string_view model, std::string_view system_prompt,
                                   const std::vector<AiMessage>& messages, const std::vector<AiToolDefinition>& tools,
                                   std::string_view tool_choice, const GeminiGenerationOptions& options);

// The request's compact JSON text, keys in Gemini's documented order.
std::string serialize_gemini_request(const GeminiRequest& request);

GeminiGenerationConfig gemini_thinking_config(std::string_view model, const GeminiGenerationOptions& options);

// A deep copy of a JSON schema (compact text) without the keys Gemini
// rejects ("$id", "$schema", "patternProperties", "unevaluatedProperties",
// "additionalProperties"), at every depth.
core::RawJson sanitize_gemini_schema(const core::RawJson& schema);

// Trimmed, and without a leading "models/".
std::string strip_models_prefix(std::string_view model);

// The level `step` places after `level` in minimal, low, medium, high
// (unknown levels count as minimal), clamped to the list.
std::string next_thinking_level(std::string_view level, int step);

std::int32_t thinking_budget_for_level(std::string_view level);

}  // namespace quorvel::ai
