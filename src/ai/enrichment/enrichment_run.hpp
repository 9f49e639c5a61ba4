#pragma once
// The model side of one enrichment run: the candidates cut into batches of
// four, sent four requests to a wave (a pause before every wave but the
// first), each batch's reply split per table or its tables counted failed;
// the run stops after a wave in which the cloud proxy refused for its rate
// limit.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ai/chat/chat_reply.hpp"
#include "ai/chat/chat_request.hpp"
#include "ai/enrichment/enrichment_prompt.hpp"
#include "ai/provider/credential.hpp"
#include "ai/provider/model_call_context.hpp"
#include "core/runtime.hpp"

namespace quorvel::ai {

inline constexpr std::size_t kEnrichmentTablesPerCall = 32;
inline constexpr std::size_t kEnrichmentTablesPerBatch = 4;
inline constexpr std::size_t kEnrichmentBatchesPerWave = 4;
inline constexpr std::chrono::milliseconds kEnrichmentWavePause{400};
inline constexpr std::string_view kEnrichmentUsageFeature = "schema_enrichment";
inline constexpr std::string_view kEnrichmentRateLimitText = "CLOUD_RATE_LIMIT:Too many AI proxy requests";

// The tables of one call: `limit`, or 32 when absent; at least 1, at most 32.
std::size_t enrichment_table_limit(std::optional<std::uint64_t> limit);

// Sends one request and returns the model's reply; throws on failure.
using EnrichmentSender = std::function<AiChatReply(const EnrichmentPrompt&)>;

// The sender of `provider` through the structured calls (Gemini: schema
// without the keys it refuses, JSON reply, least thinking).
EnrichmentSender structured_enrichment_sender(ModelCallContext context, AiCredential credential,
                                              AiProvider provider, std::string model);

struct BatchOutcome {
  std::vector<std::pair<std::string, std::string>> replies{};  // table key, reply text
  std::vector<std::string> failed{};                           // failed or missing keys, batch order
  bool rate_limited = false;
};

BatchOutcome enrichment_batch_task(const std::vector<EnrichmentTable>& batch, std::string_view language,
                                   const EnrichmentSender& send);

struct EnrichmentWaves {
  std::vector<std::pair<std::string, std::string>> table_replies{};  // in arrival order
  std::vector<std::string> failed_tables{};
  bool rate_limited = false;
};

// Runs the waves; each batch is a task of its own on `runtime`'s workers.
EnrichmentWaves run_enrichment_waves(core::Runtime& runtime, const std::vector<EnrichmentTable>& candidates,
                                     const std::string& language, const EnrichmentSender& send,
                                     std::chrono::milliseconds pause = kEnrichmentWavePause);

}  // namespace quorvel::ai
