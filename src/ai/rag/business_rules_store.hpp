#pragma once
// A connection's business rules for the assistant, kept as
// "business-rules.json" in the connection's schema index folder.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.hpp"

namespace quorvel::ai::rag {

struct BusinessRulesStore {
  std::uint32_t version = 3;
  std::string text{};
  std::vector<core::RawJson> suggestions{};
  std::vector<core::RawJson> dismissed{};
  bool operator==(const BusinessRulesStore&) const = default;
};

constexpr auto record_description(const BusinessRulesStore*) {
  using B = BusinessRulesStore;
  return core::describe_record<B>("BusinessRulesStore", core::field("version", &B::version),
                                  core::field("text", &B::text), core::field("suggestions", &B::suggestions),
                                  core::field("dismissed", &B::dismissed));
}

// Writes the rules to "schema-rag/<connection_id>/business-rules.json" under
// `profile_dir`. Throws core::AppError (Store) when the id is not a plain
// folder name or the file cannot be written.
void save_business_rules_store(const std::filesystem::path& profile_dir, std::string_view connection_id,
                               const BusinessRulesStore& rules);

}  // namespace quorvel::ai::rag
