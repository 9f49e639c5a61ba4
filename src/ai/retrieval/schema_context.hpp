#pragma once
// The schema context text of a prompt: a header naming the dialect and how
// to write table names, a full block for the most important tables (typed
// columns, keys, profile lines), one line for each further table in reach,
// foreign-key coverage warnings, the business rules that apply and the
// notes the agent learned. Pure function of the index and the rules store.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/retrieval/table_roles.hpp"
#include "schema_index/business_rules.hpp"
#include "schema_index/index_records.hpp"

namespace quorvel::ai::retrieval {

inline constexpr std::size_t kFullBlockPositions = 5;
inline constexpr std::size_t kWideTableColumns = 30;

std::string render_schema_context(const schema_index::SchemaRagIndex& index, const std::vector<std::string>& selection,
                                  const schema_index::BusinessRulesStore* rules, std::string_view question,
                                  const TableKeySet& full_block_tables);

std::string_view dialect_label(std::string_view db_type);
std::string default_schema_of(const schema_index::SchemaRagIndex& index);
std::string table_label(const schema_index::TableIndexEntry& entry, bool qualified);
std::string short_type_name(std::string_view data_type);
bool is_payload_type(std::string_view data_type);
std::optional<std::string> fk_target_note(const schema_index::TableIndexEntry& entry, std::string_view column,
                                          bool qualified);
std::optional<std::string> fk_join_note(const schema_index::TableIndexEntry& entry, std::string_view column,
                                        bool qualified);

}  // namespace quorvel::ai::retrieval
