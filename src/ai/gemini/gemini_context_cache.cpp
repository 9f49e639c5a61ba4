/*
 * Swaps a long system text in a request for the name of a cache held by Gemini.
 * gemini_create_cache tests whether the request qualifies, looks for a name in the shared table,
 * and otherwise has a cache made and records it. It returns a changed copy of the request, or none
 * when the caller should send the original. Each table step takes the lock for itself, and none is
 * held during the HTTP call.
 */
#include "ai/gemini/gemini_context_cache.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <exception>
#include <mutex>
#include <unordered_map>

#include "ai/provider/direct_send.hpp"
#include "core/json.hpp"
#include "pii/mask.hpp"

namespace quorvel::ai {
namespace {

// Holds the table's lock for one step. A step that throws while holding it
// leaves the table marked unusable, since the map may be half-changed.
class GeminiCacheLock {
 public:
  // The count of exceptions in flight is noted on entry, so a lock taken while another exception
  // is already unwinding does not blame that one on its own step.
  explicit GeminiCacheLock(GeminiContextCache& table)
      : table_(table), lock_(table.mutex), exceptions_(std::uncaught_exceptions()) {}
  GeminiCacheLock(const GeminiCacheLock&) = delete;
  GeminiCacheLock& operator=(const GeminiCacheLock&) = delete;
  ~GeminiCacheLock() {
    // A higher count means this scope is being left by a throw. The destructor body runs before
    // `lock_` is released, so the mark is written under the mutex.
    if (std::uncaught_exceptions() > exceptions_) table_.unusable = true;
  }

  bool usable() const { return !table_.unusable; }
  // The reference may be used only while this lock object lives.
  std::unordered_map<std::string, GeminiCacheEntry>& entries() const { return table_.entries; }

 private:
  GeminiContextCache& table_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_;
};

void store_entry(GeminiContextCache& table, const std::string& key, GeminiCacheEntry entry) {
  GeminiCacheLock lock(table);
  // Two callers may both miss and each make a cache for the same text; the later store replaces
  // the earlier name.
  if (lock.usable()) lock.entries().insert_or_assign(key, std::move(entry));
}

// gemini_create_cache relies on this test: it later takes the API key and the system text without
// checking again. The minimum length is in bytes, not characters.
bool qualifies(const AiCredential& credential, const GeminiRequest& request) {
  if (!std::holds_alternative<ApiKeyCredential>(credential)) return false;
  if (request.cached_content || request.tools || request.tool_mode) return false;
  const std::optional<std::string_view> system = gemini_system_text(request);
  return system && system->size() >= kGeminiCacheMinSystemBytes;
}

std::string cache_body(std::string_view model, std::string_view system_text) {
  std::string out = "{\"model\":";
  // A bare name gains the prefix, so "m" becomes "models/m", while "models/m" stays as it is.
  core::append_json_string(out, model.starts_with("models/") ? std::string(model) : fmt::format("models/{}", model));
  out += ",\"systemInstruction\":{\"parts\":[{\"text\":";
  core::append_json_string(out, system_text);
  // Doubled braces are fmt's escape for single ones: with a lifetime of 300 seconds this appends
  // }]},"ttl":"300s"} and so closes what was opened above.
  out += fmt::format("}}]}},\"ttl\":\"{}s\"}}", kGeminiCacheTtl.count());
  return out;
}

// The name of the cache Gemini made, or none for any failure.
std::optional<std::string> create_remote_cache(const ModelCallContext& context, std::string_view key,
                                               std::string_view model, std::string_view system_text) {
  const std::string url = context.gemini_base + "/cachedContents";
  // The key goes only where a key may go.
  if (!net::is_private_channel_url(url)) return std::nullopt;
  // The try spans masking, sending and parsing, so a failure in any of them means no cache instead
  // of a failed model call.
  try {
    const net::HttpRequest http{.method = "POST",
                                .url = url,
                                .headers = {{"Content-Type", "application/json"}, {"x-goog-api-key", std::string(key)}},
                                .body = pii::mask_json_payload(*context.pii, cache_body(model, system_text))};
    net::HttpResponse response = build_direct_http_client().send(http);
    if (response.status() < 200 || response.status() > 299) return std::nullopt;
    const core::Json answer = core::parse_json(response.read_all());
    const core::Json* name = answer.is_object() ? core::find_member(answer, "name") : nullptr;
    if (!name || !name->is_string()) return std::nullopt;
    return name->get<std::string>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

// Only the first part is considered. The view points into `request`, which must stay alive and
// unchanged while it is used.
std::optional<std::string_view> gemini_system_text(const GeminiRequest& request) {
  if (!request.system_instruction || request.system_instruction->empty()) return std::nullopt;
  const std::optional<std::string>& text = request.system_instruction->front().text;
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

std::string gemini_cache_key(std::string_view model, std::string_view system_text) {
  // This is 64-bit FNV-1a: xor a byte, then multiply, wrapping at 64 bits. The unsigned cast keeps
  // bytes above 0x7F from sign-extending into the upper bits.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : system_text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  // The model is part of the key, so the same text under two models has two entries.
  return fmt::format("{}:{:x}", model, hash);
}

std::optional<std::string> gemini_cache_lookup(GeminiContextCache& table, std::string_view model,
                                               std::string_view system_text, const core::SteadyClock& clock) {
  const std::string key = gemini_cache_key(model, system_text);
  GeminiCacheLock lock(table);
  if (!lock.usable()) return std::nullopt;
  const auto found = lock.entries().find(key);
  if (found == lock.entries().end()) return std::nullopt;
  // The age is cut to whole seconds before comparing. An entry that is too old is removed only
  // when it is looked up, and the caller then sees a plain miss.
  if (std::chrono::duration_cast<std::chrono::seconds>(clock.now() - found->second.created) >= kGeminiCacheUsableAge) {
    lock.entries().erase(found);
    return std::nullopt;
  }
  // The name is copied out while the lock is held; a reference into the map could dangle once
  // another thread changes it.
  return found->second.name;
}

// Once the entry is gone, the next gemini_create_cache for this model and text makes a new cache.
// Without a table, or with one marked unusable, nothing happens.
void gemini_cache_forget(const ModelCallContext& context, std::string_view model, std::string_view system_text) {
  if (!context.gemini_cache) return;
  const std::string key = gemini_cache_key(model, system_text);
  GeminiCacheLock lock(*context.gemini_cache);
  if (lock.usable()) lock.entries().erase(key);
}

std::optional<GeminiRequest> gemini_create_cache(const ModelCallContext& context, const AiCredential& credential,
                                                 std::string_view model, const GeminiRequest& request,
                                                 const core::SteadyClock& clock) {
  if (!context.gemini_cache || !qualifies(credential, request)) return std::nullopt;
  GeminiContextCache& table = *context.gemini_cache;
  const std::string_view system_text = *gemini_system_text(request);
  // The lookup releases its lock on return, so the slow request below does not hold up other users
  // of the table.
  std::optional<std::string> name = gemini_cache_lookup(table, model, system_text, clock);
  if (!name) {
    name = create_remote_cache(context, std::get<ApiKeyCredential>(credential).key, model, system_text);
    if (!name) return std::nullopt;
    try {
      // Recorded only once Gemini has returned a name; it is copied because the request below
      // still needs it.
      store_entry(table, gemini_cache_key(model, system_text), GeminiCacheEntry{.name = *name, .created = clock.now()});
    } catch (const std::exception&) {
      // The table is marked unusable; this request still uses the new cache.
    }
  }
  // The caller's request stays untouched; `system_text` also points into it, not into the copy.
  GeminiRequest cached = request;
  cached.cached_content = std::move(name);
  // The cache already holds the system text, so the request names the cache instead of carrying
  // the text again.
  cached.system_instruction.reset();
  return cached;
}

}  // namespace quorvel::ai
