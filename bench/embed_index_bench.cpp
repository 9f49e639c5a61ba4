// A 1,000-table index (8 columns a table: a key, a foreign key to the table
// before, six plain columns) embedded from nothing by repeated calls of the
// embedding command's body, eight tables a call, until every table has its
// vector, with the real runner over the model in the cache folder named by
// QUORVEL_BENCH_MODEL_CACHE (a folder holding
// "models--nomic-ai--nomic-embed-text-v1.5" in hub layout; bench/embed_index.sh
// generates a BERT-sized one). The runner's calls are timed inside a thin
// wrapper in the model slot; "outside" is everything else of the calls:
// loading and copying the index, choosing tables, building texts, merging
// under the writer lock, the compact JSON save and the status.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "schema_index/index_build.hpp"
#include "schema_index/index_store.hpp"
#include "schema_index/local_embedder.hpp"
#include "schema_index/table_embedding.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace quorvel;
using namespace quorvel::schema_index;
using Clock = std::chrono::steady_clock;

constexpr int kTables = 1000;

class TimedModel final : public EmbeddingModel {
 public:
  TimedModel(std::unique_ptr<EmbeddingModel> inner, double& seconds, std::size_t& texts)
      : inner_(std::move(inner)), seconds_(seconds), texts_(texts) {}
  std::vector<std::vector<float>> embed(const std::vector<std::string>& texts) override {
    const auto start = Clock::now();
    std::vector<std::vector<float>> vectors = inner_->embed(texts);
    seconds_ += std::chrono::duration<double>(Clock::now() - start).count();
    texts_ += texts.size();
    return vectors;
  }

 private:
  std::unique_ptr<EmbeddingModel> inner_;
  double& seconds_;
  std::size_t& texts_;
};

SchemaMetadataPayload thousand_tables() {
  SchemaMetadataPayload payload{.connection_id = "bench", .db_type = "postgresql", .database = "bench"};
  for (int t = 1; t <= kTables; ++t) {
    TableMetadata table{.schema = "sales", .name = "table_" + std::to_string(t), .table_type = "BASE TABLE"};
    table.columns.push_back({.name = "id", .data_type = "bigint", .is_nullable = false, .is_primary_key = true});
    table.columns.push_back({.name = "parent_id", .data_type = "bigint", .is_nullable = true});
    for (int c = 1; c <= 6; ++c) {
      table.columns.push_back({.name = "amount_" + std::to_string(c), .data_type = "numeric(12,2)", .is_nullable = true});
    }
    if (t > 1) {
      table.foreign_keys.push_back({.name = table.name + "_parent", .columns = {"parent_id"},
                                    .referenced_schema = "sales", .referenced_table = "table_" + std::to_string(t - 1),
                                    .referenced_columns = {"id"}});
    }
    payload.tables.push_back(std::move(table));
  }
  return payload;
}

void BM_Embed1000TablesByRepeatedCalls(benchmark::State& state) {
  const char* cache = std::getenv("QUORVEL_BENCH_MODEL_CACHE");
  if (cache == nullptr) {
    state.SkipWithError("QUORVEL_BENCH_MODEL_CACHE is not set");
    return;
  }
  double runner_seconds = 0;
  std::size_t texts = 0;
  SchemaIndexState index_state;
  lock_embedder(index_state).slot.model =
      std::make_unique<TimedModel>(load_embedding_model(cache), runner_seconds, texts);
  double total_seconds = 0;
  std::size_t calls = 0;
  for (auto _ : state) {
    state.PauseTiming();
    testing::TempDir dir;
    build_schema_index(index_state, dir.path(), thousand_tables());
    runner_seconds = 0;
    texts = 0;
    calls = 0;
    state.ResumeTiming();
    const auto start = Clock::now();
    while (!embed_tables_task(index_state, dir.path(), "bench", 8).embedding_ready) ++calls;
    ++calls;
    total_seconds = std::chrono::duration<double>(Clock::now() - start).count();
  }
  // Where the outside time goes: one save and one full copy of the final
  // (largest) index.
  {
    testing::TempDir dir;
    build_schema_index(index_state, dir.path(), thousand_tables());
    SchemaRagIndex index = take_or_clone_schema_index(load_schema_index(index_state, dir.path(), "bench"));
    for (auto& [key, entry] : index.tables) {
      entry.embedding = StoredVector{std::vector<float>(384, 0.25f)};
      entry.column_embeddings["id"] = StoredVector{std::vector<float>(384, 0.5f)};
      entry.column_embeddings["parent_id"] = StoredVector{std::vector<float>(384, 0.75f)};
    }
    auto start = Clock::now();
    save_schema_index(index_state, dir.path(), index);
    state.counters["final_save_s"] = std::chrono::duration<double>(Clock::now() - start).count();
    start = Clock::now();
    const SchemaRagIndex copy = index;
    state.counters["final_copy_s"] = std::chrono::duration<double>(Clock::now() - start).count();
    benchmark::DoNotOptimize(copy.tables.size());
  }
  state.counters["calls"] = static_cast<double>(calls);
  state.counters["texts"] = static_cast<double>(texts);
  state.counters["total_s"] = total_seconds;
  state.counters["runner_s"] = runner_seconds;
  state.counters["outside_share"] = (total_seconds - runner_seconds) / total_seconds;
}
BENCHMARK(BM_Embed1000TablesByRepeatedCalls)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
