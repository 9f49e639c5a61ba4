#pragma once
// The retrieval planner: for one question on one connection, the tables
// that matter (named, keyword, semantic and relation-graph evidence), in
// the order the context text shows them, and that text. Reads the index,
// the connection's business rules and, when one is already loaded, the
// embedding model; never loads a model and reaches no server.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/retrieval/retrieval_plan.hpp"
#include "ai/retrieval/table_roles.hpp"
#include "ai/retrieval/term_matching.hpp"
#include "schema_index/schema_index_state.hpp"

namespace quorvel::ai::retrieval {

// Throws core::AppError (Store) only from the semantic stage (the model
// failed or its slot emptied). `words`: the prepared words kept for
// `index` (prepared_words_for_index); a table of the plan's own when none.
RetrievalPlan plan_retrieval(schema_index::SchemaIndexState& state, const std::filesystem::path& profile_dir,
                             const schema_index::SchemaRagIndex& index, const RetrieveContextRequest& request,
                             RetrievalOptions options, std::shared_ptr<PreparedWords> words = nullptr);

// History (its first and last three lines when it has five or more), the
// query twice and the SQL context, trimmed, one per line.
std::string retrieval_query_text(std::string_view query, const std::vector<std::string>& history,
                                 const std::optional<std::string>& sql_context);

// 88 for every table one of whose business terms the text mentions.
TableScores enrichment_term_scores(const schema_index::IndexTables& tables, std::string_view text,
                                   std::shared_ptr<PreparedWords> words = std::make_shared<PreparedWords>());

}  // namespace quorvel::ai::retrieval
