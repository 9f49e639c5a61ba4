#pragma once
// Landing an enrichment run in the connection's index: failed tables count
// an attempt, each reply text becomes the table's enrichment (read
// leniently: either key spelling, lists as arrays or comma-separated text,
// columns as an array or an object), the document is rebuilt with the
// table's business rules and the vectors go, so that embedding computes
// them again. Blocking: run it on the blocking pool.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "schema_index/index_status.hpp"
#include "schema_index/knowledge_records.hpp"
#include "schema_index/schema_index_state.hpp"

namespace quorvel::ai {

// A string split at every comma, or the string elements of an array; each
// piece trimmed, blank pieces dropped. Anything else gives no texts.
std::vector<std::string> string_list_from_value(const core::Json* value);

// The relation of one reply element; none without a non-blank fromColumn.
std::optional<schema_index::RelationMeaning> relation_from_value(const core::Json& value);

// The table name split at "_", empty pieces dropped, each lower-cased.
std::vector<std::string> name_keywords(std::string_view table_name);

// The enrichment one parsed reply describes (no fallback applied).
schema_index::TableEnrichment enrichment_from_reply(const core::Json& reply);

// Counts the failed tables' attempts, lands the replies (later replies of a
// key win) and answers the status. Holds the connection's writer lock from
// each load to its save, so no other writer's change is lost. Throws
// core::AppError (Store).
schema_index::SchemaIndexStatus merge_enrichment_results(
    schema_index::SchemaIndexState& state, const std::filesystem::path& profile_dir, std::string_view connection_id,
    const std::vector<std::string>& failed_tables,
    const std::vector<std::pair<std::string, std::string>>& table_replies);

}  // namespace quorvel::ai
