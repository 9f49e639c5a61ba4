#pragma once
// Reading and clearing the query history, and the assistant's chat threads
// kept per connection as one opaque text. Neither is synchronised.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.hpp"
#include "store/local_store.hpp"

namespace quorvel::store {

struct QueryHistoryEntry {
  std::string id{};
  std::string connection_id{};
  std::string sql{};
  std::string executed_at{};
  std::uint64_t duration_ms = 0;
  bool success = false;
  std::optional<std::string> error{};
  bool operator==(const QueryHistoryEntry&) const = default;
};

constexpr auto record_description(const QueryHistoryEntry*) {
  using H = QueryHistoryEntry;
  return core::describe_record<H>("QueryHistoryEntry", core::field("id", &H::id),
                                  core::field("connectionId", &H::connection_id), core::field("sql", &H::sql),
                                  core::field("executedAt", &H::executed_at), core::field("durationMs", &H::duration_ms),
                                  core::field("success", &H::success), core::field("error", &H::error));
}

inline constexpr std::uint32_t kDefaultHistoryLimit = 50;

// Newest first, at most `limit`; every connection's when `connection_id` is none.
std::vector<QueryHistoryEntry> store_get_query_history(LocalStore& store,
                                                       const std::optional<std::string>& connection_id,
                                                       std::uint32_t limit);
// The history limit when the profile cannot be read.
inline constexpr std::uint32_t kFallbackHistoryLimit = 200;

// Inserts `entry`, then keeps only the newest `limit` rows of all
// connections together (limit 0 keeps everything). Throws AppError (Store).
void record_query_history(LocalStore& store, const QueryHistoryEntry& entry, std::uint32_t limit);

// The number of rows deleted.
std::uint32_t store_clear_query_history(LocalStore& store, const std::optional<std::string>& connection_id);

std::optional<std::string> store_load_ai_chat_sessions(LocalStore& store, std::string_view connection_id);
void store_save_ai_chat_sessions(LocalStore& store, std::string_view connection_id, std::string_view sessions_json);

}  // namespace quorvel::store
