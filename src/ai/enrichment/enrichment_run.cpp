/*
 * Sends the chosen tables to the model and gathers what comes back. run_enrichment_waves cuts the
 * candidates into batches and starts each as a pooled task; the task builds the prompt, calls the
 * sender and splits the reply by table key. Exceptions from sending are turned into failed keys
 * inside the task, so one bad batch does not disturb its neighbours. Only a rate-limit refusal
 * ends the run early, and that is tested between waves. The provider is settled beforehand, inside
 * the sender.
 */
#include "ai/enrichment/enrichment_run.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "ai/calls/gemini_calls.hpp"
#include "ai/calls/openai_calls.hpp"
#include "ai/enrichment/enrichment_reply.hpp"
#include "cloud/cloud_errors.hpp"
#include "core/log.hpp"
#include "core/pooled_task.hpp"

namespace quorvel::ai {
namespace {

constexpr std::string_view kLogTag = "schema-enrich";

std::string joined_keys(const std::vector<EnrichmentTable>& batch) {
  std::string keys;
  for (const EnrichmentTable& table : batch) {
    if (!keys.empty()) keys += ", ";
    keys += table.first;
  }
  return keys;
}

// Starts the batch on the workers; a failure of the task itself comes back
// as the AppError its get() throws.
core::PooledTask<BatchOutcome> start_batch(core::Runtime& runtime, std::vector<EnrichmentTable> batch,
                                           std::string language, EnrichmentSender send) {
  // The closure owns its batch, language and sender, so a task on another thread holds no
  // reference to the caller's variables.
  return core::start_pooled_task(runtime.worker_pool(), [batch = std::move(batch), language = std::move(language),
                                                          send = std::move(send)] {
    return enrichment_batch_task(batch, language, send);
  });
}

}  // namespace

std::size_t enrichment_table_limit(std::optional<std::uint64_t> limit) {
  if (!limit) return kEnrichmentTablesPerCall;
  // Clamped while still 64 bits wide, so a huge limit cannot be cut short by the cast: 0 gives 1,
  // 10 stays 10, 100 gives 32.
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(*limit, 1, kEnrichmentTablesPerCall));
}

EnrichmentSender structured_enrichment_sender(ModelCallContext context, AiCredential credential,
                                              AiProvider provider, std::string model) {
  // Everything is captured by value because the sender is copied into each batch task and runs
  // there, after this function has returned.
  return [context = std::move(context), credential = std::move(credential), provider,
          model = std::move(model)](const EnrichmentPrompt& prompt) {
    const std::vector<AiMessage> messages{AiMessage{.role = "user", .content = prompt.user}};
    if (provider == AiProvider::kOpenAi) {
      return openai_structured_call(context, prompt.schema, prompt.max_output_tokens, credential, model,
                                    prompt.system, messages);
    }
    const GeminiGenerationOptions options{.response_schema = sanitize_gemini_schema(prompt.schema),
                                          .max_output_tokens = prompt.max_output_tokens,
                                          .json_response = true,
                                          .minimal_thinking = true};
    return gemini_structured_call(context, credential, model, prompt.system, messages, options);
  };
}

BatchOutcome enrichment_batch_task(const std::vector<EnrichmentTable>& batch, std::string_view language,
                                   const EnrichmentSender& send) {
  std::vector<std::string> keys;
  // Each way out reports by these keys, so they are collected before anything can fail.
  for (const EnrichmentTable& table : batch) keys.push_back(table.first);
  AiChatReply reply;
  try {
    // The prompt is built inside the try as well, so a failure there also marks the batch failed.
    reply = send(enrichment_batch_prompt(batch, language));
  } catch (const core::AppError& error) {
    // The redacted display text: it goes to the diagnostic stream.
    core::log_line(kLogTag, fmt::format("{}: {}", joined_keys(batch), error.what()));
    return BatchOutcome{.replies = {},
                        .failed = std::move(keys),
                        .rate_limited = cloud::has_cloud_code(error, "CLOUD_RATE_LIMIT")};
  } catch (const std::exception& error) {
    core::log_line(kLogTag, fmt::format("{}: {}", joined_keys(batch), error.what()));
    // The rate-limit flag stays false here; only an AppError is tested for that code.
    return BatchOutcome{.replies = {}, .failed = std::move(keys)};
  }
  if (batch.size() == 1) {
    // Unread, the table would count no attempt and stay pending for ever.
    if (!read_raw_reply(reply.content)) {
      core::log_line(kLogTag, fmt::format("{}: unexpected non-JSON payload", keys.front()));
      return BatchOutcome{.replies = {}, .failed = std::move(keys)};
    }
    // The parse above is only a test. The reply goes on as the model wrote it, prose included,
    // whereas a larger batch yields compact JSON, so a reader of `replies` must accept both.
    return BatchOutcome{.replies = {{keys.front(), std::move(reply.content)}}};
  }
  // An unreadable batch reply needs no test of its own: it yields no entries and names all keys as
  // missing, which makes them failed.
  BatchReply read = read_batch_reply(reply.content, keys);
  return BatchOutcome{.replies = std::move(read.entries), .failed = std::move(read.missing)};
}

EnrichmentWaves run_enrichment_waves(core::Runtime& runtime, const std::vector<EnrichmentTable>& candidates,
                                     const std::string& language, const EnrichmentSender& send,
                                     std::chrono::milliseconds pause) {
  std::vector<std::vector<EnrichmentTable>> batches;
  // Ten candidates give batches of 4, 4 and 2; no candidates give no batch, and then no wave runs.
  for (std::size_t start = 0; start < candidates.size(); start += kEnrichmentTablesPerBatch) {
    const std::size_t end = std::min(candidates.size(), start + kEnrichmentTablesPerBatch);
    batches.emplace_back(candidates.begin() + static_cast<std::ptrdiff_t>(start),
                         candidates.begin() + static_cast<std::ptrdiff_t>(end));
  }
  EnrichmentWaves waves;
  // `first` steps over whole waves: 32 tables make 8 batches, so waves start at 0 and 4 with one
  // pause between them. After a rate limit the remaining batches are not sent, and their tables
  // appear in neither result list.
  for (std::size_t first = 0; first < batches.size() && !waves.rate_limited; first += kEnrichmentBatchesPerWave) {
    if (first > 0) std::this_thread::sleep_for(pause);
    std::vector<core::PooledTask<BatchOutcome>> started;
    const std::size_t end = std::min(batches.size(), first + kEnrichmentBatchesPerWave);
    // The whole wave is started before the first result is awaited, so its requests can run side
    // by side.
    for (std::size_t i = first; i < end; ++i) started.push_back(start_batch(runtime, batches[i], language, send));
    // Results are taken in start order, so a batch that finishes early is still appended after
    // those started before it.
    for (core::PooledTask<BatchOutcome>& handle : started) {
      try {
        BatchOutcome outcome = handle.get();
        std::move(outcome.replies.begin(), outcome.replies.end(), std::back_inserter(waves.table_replies));
        std::move(outcome.failed.begin(), outcome.failed.end(), std::back_inserter(waves.failed_tables));
        // Once set, the flag stays set, but the rest of this wave is still collected, since those
        // requests have already been started.
        waves.rate_limited = waves.rate_limited || outcome.rate_limited;
      } catch (const core::AppError& error) {
        // Caught per handle, so the other tasks of the wave are still collected.
        core::log_line(kLogTag, fmt::format("join error: {}", error.what()));
      }
    }
  }
  return waves;
}

}  // namespace quorvel::ai
