#pragma once
// Which business rules and which learned notes a schema context carries, in
// which order and how long: rules that name the selected tables, the
// preferences and business-profile rules up front (cut to their lengths),
// then the rules relevant to the question, within a byte budget; and the
// unconfirmed notes that best match the tables and the question.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "schema_index/business_rules.hpp"
#include "schema_index/table_document.hpp"

namespace quorvel::ai::retrieval {

inline constexpr std::size_t kMaxContextRules = 12;
inline constexpr std::size_t kRulesBodyBudget = 2048;
inline constexpr std::size_t kPreferencesMaxChars = 1000;
inline constexpr std::size_t kBusinessProfileMaxChars = 2800;
inline constexpr std::size_t kMaxLearnedNotes = 4;
inline constexpr std::size_t kLearnedNotesBudget = 600;

bool is_preferences_rule(std::string_view title);
bool is_business_profile_rule(std::string_view title);

std::vector<schema_index::ParsedRule> select_context_rules(std::string_view rules_text,
                                                           const std::vector<std::string>& tables,
                                                           std::string_view question);

std::uint32_t learned_note_score(const schema_index::MemorySuggestion& note, const std::vector<std::string>& table_keys,
                                 const std::vector<std::string>& words);

std::vector<schema_index::MemorySuggestion> select_learned_notes(
    const std::vector<schema_index::MemorySuggestion>& suggestions, const std::vector<std::string>& tables,
    std::string_view question);

}  // namespace quorvel::ai::retrieval
