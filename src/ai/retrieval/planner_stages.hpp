#pragma once
// The planner's stages, in the order plan_retrieval runs them, and the
// working record they pass along. Internal to the planner.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ai/retrieval/planner.hpp"

namespace quorvel::ai::retrieval {

enum class Confidence { kHigh, kMedium, kLow };

struct PlanWork {
  const schema_index::SchemaRagIndex& index;
  const RetrieveContextRequest& request;
  RetrievalOptions options;
  std::shared_ptr<PreparedWords> words;  // the index's words, shared with other plans of the same index
  std::chrono::steady_clock::time_point started{};
  std::string query_text{};  // what is embedded
  TableKeySet named{};
  bool no_table_named = true;
  TableScores keyword{};  // the keyword map; its keys are the keyword set
  TableScores semantic{};
  bool semantic_used = false;
  std::vector<ScoredTable> candidates{};
  Confidence confidence = Confidence::kLow;
  std::vector<std::string> seeds{};  // sorted by key
  TableKeySet seed_set{};
  bool broad = false;
  std::vector<std::string> selection{};
  TableKeySet selected{};
  std::vector<std::string> order{};  // the table order L
  TableKeySet full_block_tables{};
};

void run_keyword_stages(PlanWork& work);
void run_semantic_stage(PlanWork& work, schema_index::SchemaIndexState& state,
                        const std::filesystem::path& profile_dir);
void run_seed_stages(PlanWork& work);
void run_expansion_stages(PlanWork& work);
RetrievalPlan assemble_plan(PlanWork& work, schema_index::SchemaIndexState& state,
                            const std::filesystem::path& profile_dir);

}  // namespace quorvel::ai::retrieval
