#pragma once
// Gemini context caches: a long system prompt sent again and again to one
// model is stored once on the Gemini side and then named instead of sent.
// Only direct calls with a provider key and a context carrying the table
// (gemini_cache_table.hpp) qualify; otherwise nothing is cached and callers
// send their request unchanged. Nothing here deletes a remote cache: remote
// caches simply expire.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ai/gemini/gemini_cache_table.hpp"
#include "ai/gemini/gemini_request.hpp"
#include "ai/provider/credential.hpp"
#include "ai/provider/model_call_context.hpp"
#include "core/clock.hpp"

namespace quorvel::ai {

// Remote lifetime of a cache we create.
inline constexpr std::chrono::seconds kGeminiCacheTtl{1800};
// A table entry is handed out only below this age, so a name is never used
// in the last two minutes of its remote lifetime.
inline constexpr std::chrono::seconds kGeminiCacheUsableAge{1680};
// Shorter system texts are not worth a cache.
inline constexpr std::size_t kGeminiCacheMinSystemBytes = 4096;

// "{model}:{FNV-1a 64 of the system text, lower-case hex}"; the model name
// exactly as passed.
std::string gemini_cache_key(std::string_view model, std::string_view system_text);

// The cache name `table` holds for the pair when its age in whole seconds is
// below kGeminiCacheUsableAge; an older entry is removed and none is given.
std::optional<std::string> gemini_cache_lookup(GeminiContextCache& table, std::string_view model,
                                               std::string_view system_text,
                                               const core::SteadyClock& clock = core::real_steady_clock());

// Removes the pair's entry from the context's table, if any.
void gemini_cache_forget(const ModelCallContext& context, std::string_view model, std::string_view system_text);

// A copy of `request` that names a cache instead of carrying its system
// instruction, or none. Only a context with a table, and an ApiKey
// credential with a request without
// tools, tool configuration or cache, whose first system part is a text of
// at least kGeminiCacheMinSystemBytes, qualifies; a live entry is reused,
// otherwise a cache is created at `{context.gemini_base}/cachedContents`
// (`model` as the callers pass it, without "models/") and stored in the
// context's table. Never
// throws: any failure gives none. Blocks on the network; the table's lock is
// never held across it.
std::optional<GeminiRequest> gemini_create_cache(const ModelCallContext& context, const AiCredential& credential,
                                                 std::string_view model, const GeminiRequest& request,
                                                 const core::SteadyClock& clock = core::real_steady_clock());

// The text of the request's first system part, when it has one.
std::optional<std::string_view> gemini_system_text(const GeminiRequest& request);

}  // namespace quorvel::ai
