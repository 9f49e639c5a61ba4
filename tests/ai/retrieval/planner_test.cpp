#include "ai/retrieval/planner.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "support/retrieval_fixture.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::ai::retrieval {
namespace {

std::string plan_text(schema_index::SchemaIndexState& state, const std::filesystem::path& profile,
                      const schema_index::SchemaRagIndex& index, const std::string& question,
                      std::shared_ptr<PreparedWords> words) {
  RetrievalPlan plan = plan_retrieval(state, profile, index,
                                      RetrieveContextRequest{.connection_id = index.connection_id, .query = question},
                                      RetrievalOptions{}, std::move(words));
  plan.retrieval_ms = 0;
  return core::to_json_text(plan);
}

// The prepared words keep the table and column names of the first index
// they meet in its order; given with another index (tables in other places,
// columns or a table renamed), a plan looks those names up instead and
// answers as with a table of its own.
TEST(PlanRetrieval, WordsKeptForAnotherIndexPlanAsItsOwn) {
  testing::TempDir profile;
  schema_index::SchemaIndexState state;
  const schema_index::SchemaRagIndex first = testing::retrieval_fixture_index();
  testing::write_retrieval_fixture(state, profile.path(), first);
  schema_index::SchemaRagIndex second = first;
  second.tables["sales.balances"] = schema_index::TableIndexEntry{
      .columns = {{.name = "balance", .data_type = "numeric"}}, .table_type = "BASE TABLE", .schema = "sales",
      .name = "balances"};
  for (auto& [key, entry] : second.tables) {
    if (key == "crm.campaigns") continue;
    for (std::size_t i = 1; i < entry.columns.size(); ++i) entry.columns[i].name = "c" + std::to_string(i);
  }
  second.tables["crm.campaigns"].name = "promotions";
  const char* questions[] = {"budget by country code", "balance of each customer account",
                             "campaigns with the largest budget", "importe facturado neto de las ventas",
                             "total de ventas por ciudad de los clientes"};
  const auto kept = std::make_shared<PreparedWords>();
  for (const char* question : questions) plan_text(state, profile.path(), first, question, kept);
  for (const char* question : questions) {
    SCOPED_TRACE(question);
    EXPECT_EQ(plan_text(state, profile.path(), second, question, kept),
              plan_text(state, profile.path(), second, question, nullptr));
  }
}

}  // namespace
}  // namespace quorvel::ai::retrieval
