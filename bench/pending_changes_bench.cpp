// The pending-changes road of a 2,000-table schema (22 columns, a primary
// key, an index and a foreign key per table; 44,000 columns) without the
// live capture, which `schema_export.sh` measures on its own: the drift
// check and the pending computation read and parse the stored snapshot file,
// compare it table by table and semantically with a live snapshot that has
// a change in every tenth table, and the result is written as the command's
// JSON.
// `pending_changes.sh` runs it beside `pg_dump -s` twice and `diff`.

#include <benchmark/benchmark.h>

#include "core/json.hpp"
#include "schema/publish/pending_changes.hpp"
#include "schema/repo_files.hpp"
#include "schema/repo_locks.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace quorvel;

constexpr int kTables = 2000;

schema::SchemaSnapshot wide_schema() {
  schema::SchemaSnapshot snapshot{.exported_at = "2026-01-01T00:00:00+00:00", .database = "bench"};
  const char* types[] = {"text", "integer", "numeric(12,2)", "timestamp with time zone"};
  for (int t = 1; t <= kTables; ++t) {
    schema::SchemaSnapshotTable table{.schema = "bench_export", .name = "t" + std::to_string(t), .table_type = "BASE TABLE"};
    table.columns.push_back({.name = "id", .data_type = "bigint", .is_nullable = false, .is_primary_key = true,
                             .is_auto_increment = true});
    table.columns.push_back(
        {.name = "label", .data_type = "character varying(80)", .is_nullable = false, .default_value = "'x'::character varying"});
    for (int c = 1; c <= 20; ++c) {
      table.columns.push_back({.name = "c" + std::to_string(c), .data_type = types[c % 4], .is_nullable = true});
    }
    table.indexes.push_back({.name = table.name + "_label", .columns = {"label"}});
    if (t > 1) {
      table.foreign_keys.push_back({.name = table.name + "_prev", .columns = {"c2"}, .referenced_schema = "bench_export",
                                    .referenced_table = "t" + std::to_string(t - 1), .referenced_columns = {"id"}});
    }
    snapshot.tables.push_back(std::move(table));
  }
  return snapshot;
}

void BM_PendingChangesRoad2000Tables(benchmark::State& state) {
  testing::TempDir dir;
  const std::string project = dir.path().string();
  const schema::SchemaSnapshot stored = wide_schema();
  schema::write_schema_snapshot_file(project, stored);
  schema::SchemaSnapshot live = stored;
  for (std::size_t t = 0; t < live.tables.size(); t += 10) {
    live.tables[t].columns[3].data_type = "bigint";
    live.tables[t].columns.push_back({.name = "added", .data_type = "text", .is_nullable = true});
  }
  const db::EngineInfo engine = db::build_engine_info(db::DbType::kPostgresql, "");
  const store::ConnectionRecord connection{.database = "bench"};
  schema::SchemaRepoLocks locks;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const schema::PendingChangesResult result =
        schema::compute_pending_changes(locks, project, engine, connection, live);
    const std::string json = core::to_json_text(result);
    bytes = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  state.counters["result_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PendingChangesRoad2000Tables)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
