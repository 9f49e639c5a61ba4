// The index writers on a 1,000-table index (8 columns a table, a foreign key
// to the table before), against the index store's own load and save of the
// same file in the same run: an apply of 25 profiles through the binary, the
// merge of 32 enrichment replies (the body the enrichment command runs on
// the blocking pool, called in this process on the binary's file), and, for
// scale, a whole enrichment call of 32 tables through the binary with the
// cloud model proxy faked on loopback (two waves and the 400 ms pause).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fmt/format.h>

#include "ai/enrichment/enrichment_merge.hpp"
#include "core/json.hpp"
#include "fakes/fake_http_server.hpp"
#include "schema_index/index_store.hpp"
#include "support/cloud_vault.hpp"
#include "support/quorvel_process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace quorvel;
using core::Json;

constexpr int kTables = 1000;
constexpr const char* kUserId = "u-1";

Json thousand_tables() {
  Json tables = Json::array();
  for (int t = 1; t <= kTables; ++t) {
    Json columns = Json::array({Json{{"name", "id"}, {"dataType", "bigint"}, {"isNullable", false}, {"isPrimaryKey", true},
                                     {"isAutoIncrement", false}},
                                Json{{"name", "parent_id"}, {"dataType", "bigint"}, {"isNullable", true},
                                     {"isPrimaryKey", false}, {"isAutoIncrement", false}}});
    for (int c = 1; c <= 6; ++c) {
      columns.push_back(Json{{"name", fmt::format("amount_{}", c)}, {"dataType", "numeric(12,2)"},
                             {"isNullable", true}, {"isPrimaryKey", false}, {"isAutoIncrement", false}});
    }
    Json table = {{"schema", "sales"}, {"name", fmt::format("table_{}", t)}, {"tableType", "BASE TABLE"},
                  {"columns", columns}};
    if (t > 1) {
      table["foreignKeys"] = Json::array({Json{{"name", "parent"}, {"columns", {"parent_id"}}, {"referencedSchema", "sales"},
                                               {"referencedTable", fmt::format("table_{}", t - 1)},
                                               {"referencedColumns", {"id"}}}});
    }
    tables.push_back(table);
  }
  return Json{{"payload", {{"connectionId", "bench"}, {"dbType", "postgresql"}, {"database", "bench"}, {"tables", tables}}}};
}

std::string reply_object(const std::string& table) {
  return Json{{"description", "About " + table}, {"aliases", {table}}, {"keywords", {table}}, {"entityKind", "event"},
              {"concepts", {"activity"}},
              {"columns", {Json{{"name", "amount_1"}, {"description", "amount"}, {"role", "measure"},
                                {"aggregations", {"SUM"}}}}},
              {"relations", Json::array()}}
      .dump();
}

// One signed-in profile with the index built, and the fake proxy answering
// every batch with a description of each table it names.
struct Fixture {
  Fixture() {
    if (std::getenv("QUORVEL_BINARY") == nullptr) ::setenv("QUORVEL_BINARY", QUORVEL_BINARY_PATH, 1);
    testing::sign_in_binary_profile(home.path(), kUserId, "acc-1", "ref-1");
    server.set_handler([](const fakes::RecordedRequest& request) -> std::optional<fakes::FakeHttpStep> {
      const Json body = core::parse_json(request.body).at("body");
      std::string text;
      for (const Json& message : body.at("messages")) {
        if (message.at("role") == "user") text = message.at("content").get<std::string>();
      }
      Json reply = {{"tables", Json::array()}};
      for (std::size_t start = 0; start < text.size();) {
        const std::string header = text.substr(start, text.find('\n', start) - start);
        Json element = core::parse_json(reply_object(header.substr(header.find('.') + 1)));
        element["table"] = header.substr(header.find('.') + 1);
        reply["tables"].push_back(element);
        const std::size_t next = text.find("\n\n", start);
        start = next == std::string::npos ? text.size() : next + 2;
      }
      const Json answer = {{"choices", Json::array({Json{{"message", Json{{"role", "assistant"}, {"content", reply.dump()}}},
                                                         {"finish_reason", "stop"}}})}};
      return fakes::FakeHttpStep::json(200, Json{{"body", answer}}.dump());
    });
    app = std::make_unique<testing::QuorvelProcess>(home.path());
    app->ok("ai_schema_index_build", thousand_tables().dump());
  }
  std::filesystem::path profile_dir() const {
    return home.path() / "data" / "com.tamberworks.quorvel" / "users" / kUserId;
  }

  fakes::FakeHttpServer server;
  testing::ScopedEnv cloud_url{"QUORVEL_CLOUD_API_URL", server.base_url().c_str()};
  testing::TempDir home;
  std::unique_ptr<testing::QuorvelProcess> app;
};

Fixture& fixture() {
  static Fixture shared;
  return shared;
}

// What any writer pays at least: reading and parsing the file, and writing
// it whole again (a fresh state each time, so no cache serves the load).
void BM_IndexStoreLoadAndSave(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    schema_index::SchemaIndexState index_state;
    schema_index::SchemaRagIndex index =
        schema_index::take_or_clone_schema_index(schema_index::load_schema_index(index_state, f.profile_dir(), "bench"));
    schema_index::save_schema_index(index_state, f.profile_dir(), index);
  }
}
BENCHMARK(BM_IndexStoreLoadAndSave)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ApplyTwentyFiveProfilesThroughTheBinary(benchmark::State& state) {
  Fixture& f = fixture();
  int round = 0;
  for (auto _ : state) {
    Json profiles = Json::array();
    for (int t = 1; t <= 25; ++t) {
      profiles.push_back(Json{{"table", fmt::format("sales.table_{}", round * 25 + t)},
                              {"rowCount", 1000},
                              {"measuredAt", "2026-12-17T09:00:00Z"},
                              {"columns", {Json{{"column", "amount_1"}, {"nullRate", 0.1}, {"min", "1"}, {"max", "9"},
                                                {"domain", {{"values", {"1", "2"}}, {"truncated", true}}}}}}});
    }
    ++round;
    f.app->ok("ai_schema_index_apply_profiles", Json{{"connectionId", "bench"}, {"profiles", profiles}}.dump());
  }
}
BENCHMARK(BM_ApplyTwentyFiveProfilesThroughTheBinary)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_MergeThirtyTwoReplies(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<std::pair<std::string, std::string>> replies;
  for (int t = 1; t <= 32; ++t) {
    const std::string name = fmt::format("table_{}", t);
    replies.emplace_back("sales." + name, reply_object(name));
  }
  for (auto _ : state) {
    // A fresh state, as for the store's own load and save: the file is read.
    schema_index::SchemaIndexState index_state;
    ai::merge_enrichment_results(index_state, f.profile_dir(), "bench", {}, replies);
  }
}
BENCHMARK(BM_MergeThirtyTwoReplies)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_EnrichThirtyTwoTablesThroughTheBinary(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    f.app->ok("ai_schema_index_enrich", R"({"connectionId":"bench","provider":"openai","model":"m","limit":32})");
  }
}
BENCHMARK(BM_EnrichThirtyTwoTablesThroughTheBinary)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
