#pragma once
// A connection's business rules, "business-rules.json" in its schema index
// folder: the rules text, pending suggestions and dismissed ones. The one
// reader (which also accepts the older list-of-rules forms) and the one
// writer, which refreshes the table documents the rules reach.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.hpp"
#include "schema_index/index_store.hpp"
#include "schema_index/schema_index_state.hpp"

namespace quorvel::schema_index {

struct MemorySuggestion {
  std::string id{};
  std::string title{};
  std::string body{};
  std::vector<std::string> tables{};
  std::string source{};
  std::optional<std::string> evidence{};
  std::optional<std::string> question{};
  std::string created_at{};
  bool operator==(const MemorySuggestion&) const = default;
};

constexpr auto record_description(const MemorySuggestion*) {
  using M = MemorySuggestion;
  return core::describe_record<M>(
      "MemorySuggestion", core::field("id", &M::id), core::field("title", &M::title), core::field("body", &M::body),
      core::field("tables", &M::tables), core::field("source", &M::source),
      core::omit_if_none("evidence", &M::evidence), core::omit_if_none("question", &M::question),
      core::field("createdAt", &M::created_at));
}

struct BusinessRulesStore {
  std::uint32_t version = 3;
  std::string text{};
  std::vector<MemorySuggestion> suggestions{};
  std::vector<MemorySuggestion> dismissed{};
  bool operator==(const BusinessRulesStore&) const = default;
};

constexpr auto record_description(const BusinessRulesStore*) {
  using B = BusinessRulesStore;
  return core::describe_record<B>("BusinessRulesStore", core::field("version", &B::version),
                                  core::field("text", &B::text), core::omit_if_empty("suggestions", &B::suggestions),
                                  core::omit_if_empty("dismissed", &B::dismissed));
}

// The stored rules; an empty store (version 3) when there is no file.
// Throws core::AppError (Store) with the reader's or parser's message for a
// file that cannot be read or is none of the accepted forms.
BusinessRulesStore load_business_rules(const std::filesystem::path& profile_dir, std::string_view connection_id);

// Normalises `store` (last 40 distinct suggestions with a body, last 80
// dismissed, version 3), replaces the file (temporary file, flush, rename),
// then rebuilds the documents of the index entries whose rules changed and
// saves the index when any did. Holds the connection's index writer lock
// throughout. Returns the store as written. Throws core::AppError (Store).
BusinessRulesStore save_business_rules_store(SchemaIndexState& state, const std::filesystem::path& profile_dir,
                                             std::string_view connection_id, BusinessRulesStore store);

// The same for a caller that already holds the connection's writer lock, so
// that it can record what was saved (the synchronisation blob) before
// another save starts.
BusinessRulesStore save_business_rules_store(SchemaIndexState& state, const std::filesystem::path& profile_dir,
                                             std::string_view connection_id, BusinessRulesStore store,
                                             const IndexWriterLock& writer);

// The pretty file text of a normalised store.
std::string business_rules_file_text(const BusinessRulesStore& store);

}  // namespace quorvel::schema_index
