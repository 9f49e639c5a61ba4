#pragma once
// What the program reads of a Gemini answer (a whole generateContent answer
// or one streamed event): candidates with their content and finish reason,
// the token counts and the prompt feedback. Read strictly by the record
// rules: unknown keys skipped, a repeated key or a value of the wrong type
// fails the whole reading.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/gemini/gemini_request.hpp"
#include "core/record.hpp"

namespace quorvel::ai {

struct GeminiCandidate {
  std::optional<GeminiContent> content{};
  std::optional<std::string> finish_reason{};  // as sent
};

constexpr auto record_description(const GeminiCandidate*) {
  return core::describe_record<GeminiCandidate>("Candidate", core::field("content", &GeminiCandidate::content),
                                                core::field("finishReason", &GeminiCandidate::finish_reason));
}

struct GeminiUsageMetadata {
  std::optional<std::uint32_t> prompt_token_count{};
  std::optional<std::uint32_t> candidates_token_count{};
  std::optional<std::uint32_t> thoughts_token_count{};
  std::optional<std::uint32_t> cached_content_token_count{};
};

constexpr auto record_description(const GeminiUsageMetadata*) {
  using U = GeminiUsageMetadata;
  return core::describe_record<U>("UsageMetadata", core::field("promptTokenCount", &U::prompt_token_count),
                                  core::field("candidatesTokenCount", &U::candidates_token_count),
                                  core::field("thoughtsTokenCount", &U::thoughts_token_count),
                                  core::field("cachedContentTokenCount", &U::cached_content_token_count));
}

struct GeminiPromptFeedback {
  std::optional<std::string> block_reason{};
};

constexpr auto record_description(const GeminiPromptFeedback*) {
  return core::describe_record<GeminiPromptFeedback>("PromptFeedback",
                                                     core::field("blockReason", &GeminiPromptFeedback::block_reason));
}

struct GenerateResponse {
  std::optional<std::vector<GeminiCandidate>> candidates{};
  std::optional<GeminiUsageMetadata> usage_metadata{};
  std::optional<GeminiPromptFeedback> prompt_feedback{};
};

constexpr auto record_description(const GenerateResponse*) {
  using G = GenerateResponse;
  return core::describe_record<G>("GenerateResponse", core::field("candidates", &G::candidates),
                                  core::field("usageMetadata", &G::usage_metadata),
                                  core::field("promptFeedback", &G::prompt_feedback));
}

// Reads the whole text of an answer. Throws core::JsonReadError with the
// reader's message ("missing field `name`", "duplicate field `text`", ...).
GenerateResponse read_generate_response(std::string_view text);

}  // namespace quorvel::ai
