/*
 * Runs the retrieval stages in a fixed order over one PlanWork record, which carries each result
 * forward until assemble_plan builds the returned plan from it.
 */
#include "ai/retrieval/planner.hpp"

#include "ai/retrieval/planner_stages.hpp"

namespace quorvel::ai::retrieval {

RetrievalPlan plan_retrieval(schema_index::SchemaIndexState& state, const std::filesystem::path& profile_dir,
                             const schema_index::SchemaRagIndex& index, const RetrieveContextRequest& request,
                             RetrievalOptions options, std::shared_ptr<PreparedWords> words) {
  // `index` and `request` are held by reference, so `work` must not outlive this call.
  PlanWork work{.index = index,
                .request = request,
                .options = options,
                .words = words ? std::move(words) : std::make_shared<PreparedWords>(),
                .started = std::chrono::steady_clock::now()};
  run_keyword_stages(work);
  run_semantic_stage(work, state, profile_dir);
  run_seed_stages(work);
  run_expansion_stages(work);
  return assemble_plan(work, state, profile_dir);
}

}  // namespace quorvel::ai::retrieval
