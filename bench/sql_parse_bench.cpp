// The SQL parser beside PostgreSQL's own (libpg_query) on the same
// 2,000-line script in the same run, its growth with the text's length, and
// a 50-line join query validated against a 1,000-table schema index.
// Goals (docs/performance.md): within twice libpg_query's time; linear;
// validation under 5 ms.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <pg_query.h>

#include <string>

#include "ai/sql_check/sql_validation.hpp"
#include "schema_index/relation_graph.hpp"
#include "sql_parse/sql_parser.hpp"

namespace {

using namespace quorvel;

// One block of 20 lines; `n` varies the names.
std::string script_block(int n) {
  return fmt::format(
      "-- block {0}\n"
      "CREATE TABLE IF NOT EXISTS t{0} (id serial PRIMARY KEY, name varchar(40) NOT NULL DEFAULT 'x',\n"
      "  amount numeric(12, 2) CHECK (amount >= 0), created timestamptz DEFAULT now());\n"
      "INSERT INTO t{0} (name, amount) VALUES ('a{0}', 1.5), ('b''{0}', 2), (E'c\\n', 3);\n"
      "UPDATE t{0} SET amount = amount * 2 WHERE name LIKE 'a%' AND id IN (SELECT id FROM t{0} LIMIT 5);\n"
      "SELECT o.id, c.name AS customer, sum(i.qty * i.price)::numeric(14, 2) AS total,\n"
      "       count(DISTINCT i.product_id) FILTER (WHERE i.qty > 1) AS items\n"
      "  FROM orders o\n"
      "  JOIN customers c ON c.id = o.customer_id\n"
      "  LEFT JOIN order_items i ON i.order_id = o.id\n"
      " WHERE o.created_at >= DATE '2024-01-01' AND o.status IN ('paid', 'shipped')\n"
      "   AND EXISTS (SELECT 1 FROM payments p WHERE p.order_id = o.id AND p.amount > {0})\n"
      " GROUP BY o.id, c.name\n"
      "HAVING sum(i.qty) > 0\n"
      " ORDER BY total DESC NULLS LAST\n"
      " LIMIT 50;\n"
      "WITH recent AS (SELECT * FROM orders WHERE created_at > now() - INTERVAL '7 days')\n"
      "SELECT r.id, CASE WHEN r.total > 100 THEN 'big' ELSE 'small' END FROM recent r;\n"
      "DELETE FROM t{0} t USING customers c WHERE t.name = c.name RETURNING t.id;\n",
      n);
}

std::string postgres_script(int blocks) {
  std::string script;
  for (int n = 0; n < blocks; ++n) script += script_block(n);
  return script;
}

// 100 blocks of 20 lines.
const std::string& two_thousand_lines() {
  static const std::string script = postgres_script(100);
  return script;
}

void BM_ParseScript_Ours(benchmark::State& state) {
  const std::string& script = two_thousand_lines();
  for (auto _ : state) {
    benchmark::DoNotOptimize(sql_parse::parse_sql(script, sql_parse::SqlDialect::kPostgres));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * script.size()));
}
BENCHMARK(BM_ParseScript_Ours)->Unit(benchmark::kMillisecond);

void BM_ParseScript_LibpgQuery(benchmark::State& state) {
  const std::string& script = two_thousand_lines();
  for (auto _ : state) {
    PgQueryParseResult result = pg_query_parse(script.c_str());
    if (result.error != nullptr) state.SkipWithError(result.error->message);
    pg_query_free_parse_result(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * script.size()));
}
BENCHMARK(BM_ParseScript_LibpgQuery)->Unit(benchmark::kMillisecond);

// The same script at 1, 4, 16 and 64 times 200 lines: time per byte stays
// flat when the parse is linear.
void BM_ParseScript_Growth(benchmark::State& state) {
  const std::string script = postgres_script(static_cast<int>(state.range(0)) * 10);
  for (auto _ : state) {
    benchmark::DoNotOptimize(sql_parse::parse_sql(script, sql_parse::SqlDialect::kPostgres));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * script.size()));
}
BENCHMARK(BM_ParseScript_Growth)->RangeMultiplier(4)->Range(1, 64)->Unit(benchmark::kMillisecond);

// 1,000 tables t0000 … t0999 of 12 columns; each refers to the one before
// and to a shared lookup table, and the graph is built by the index's own
// inference.
schema_index::SchemaRagIndex thousand_table_index() {
  schema_index::SchemaRagIndex index;
  for (int n = 0; n < 1000; ++n) {
    schema_index::TableIndexEntry entry;
    entry.schema = "public";
    entry.name = fmt::format("t{:04}", n);
    entry.table_type = "BASE TABLE";
    entry.columns.push_back(db::ColumnInfo{.name = "id", .is_primary_key = true});
    entry.columns.push_back(db::ColumnInfo{.name = "parent_id"});
    entry.columns.push_back(db::ColumnInfo{.name = "kind_id"});
    for (int c = 0; c < 9; ++c) entry.columns.push_back(db::ColumnInfo{.name = fmt::format("c{}", c)});
    if (n > 0) {
      entry.foreign_keys.push_back(db::ForeignKeyInfo{.columns = {"parent_id"},
                                                      .referenced_schema = "public",
                                                      .referenced_table = fmt::format("t{:04}", n - 1),
                                                      .referenced_columns = {"id"}});
    }
    entry.foreign_keys.push_back(db::ForeignKeyInfo{
        .columns = {"kind_id"}, .referenced_schema = "public", .referenced_table = "t0000", .referenced_columns = {"id"}});
    index.tables["public." + entry.name] = std::move(entry);
  }
  index.graph = schema_index::infer_relations(index.tables);
  return index;
}

// 50 lines: ten joined tables of the chain (one join off its key, one
// between tables two apart), conditions, a subquery, grouping.
std::string fifty_line_query() {
  std::string sql = "SELECT t0500.id,\n";
  for (int n = 501; n < 510; ++n) sql += fmt::format("       t{:04}.c1 AS c1_{},\n", n, n);
  sql += "       count(*) AS rows\n  FROM t0500\n";
  for (int n = 501; n < 510; ++n) {
    if (n == 505) {
      sql += fmt::format("  JOIN t{:04} ON t{:04}.id = t{:04}.id\n", n, n, n - 1);
    } else if (n == 508) {
      sql += fmt::format("  JOIN t{:04} ON t{:04}.parent_id = t{:04}.id\n", n, n, n - 2);
    } else {
      sql += fmt::format("  JOIN t{:04} ON t{:04}.parent_id = t{:04}.id\n", n, n, n - 1);
    }
  }
  sql += " WHERE t0500.c2 > 10\n";
  for (int n = 501; n < 510; ++n) sql += fmt::format("   AND t{:04}.c3 IS NOT NULL\n", n);
  sql += "   AND t0500.kind_id IN (SELECT id FROM t0000 WHERE c4 = 'x')\n";
  sql += "   AND t0501.missing = 1\n";
  sql += " GROUP BY t0500.id,\n";
  for (int n = 501; n < 509; ++n) sql += fmt::format("          t{:04}.c1,\n", n);
  sql += "          t0509.c1\n ORDER BY rows DESC\n LIMIT 100";
  return sql;
}

void BM_ValidateJoinQuery_ThousandTables(benchmark::State& state) {
  static const schema_index::SchemaRagIndex index = thousand_table_index();
  const std::string sql = fifty_line_query();
  std::size_t findings = 0;
  for (auto _ : state) {
    const ai::ValidateSqlResult result = ai::validate_sql_against_index(index, sql, "postgresql");
    findings = result.errors.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["findings"] = static_cast<double>(findings);
}
BENCHMARK(BM_ValidateJoinQuery_ThousandTables)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
