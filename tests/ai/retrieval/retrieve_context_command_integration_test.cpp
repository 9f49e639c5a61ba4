// ai_retrieve_schema_context over the real binary: the index and rules read
// from the profile's folder, the argument errors, the 45-second cache and
// what invalidates it, the cache bound, and the same answer from two
// processes.

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "schema_index/index_store.hpp"
#include "support/quorvel_process.hpp"
#include "support/retrieval_fixture.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::ai::retrieval {
namespace retrieve_context_command_integration_test {

using core::Json;

constexpr std::string_view kQuestion = "total de ventas por ciudad de los clientes";

// Wraps the fields under "request", the argument name that the errors expected below quote.
std::string args(const Json& request) { return Json{{"request", request}}.dump(); }

// Sets just the two fields that each passing request here carries; tests add the optional ones, so
// a refused or accepted null is the sole difference from a request known to work.
Json question(std::string_view query) {
  return Json{{"connectionId", std::string(testing::kRetrievalFixtureConnection)}, {"query", std::string(query)}};
}

class RetrieveContextCommand : public ::testing::Test {
 protected:
  std::filesystem::path profile() const { return app.data_dir() / "guest"; }
  // Saves from the test's own process through a fresh state, so the binary under test gets the
  // index from the files in profile() and not from shared memory.
  void write_index(const schema_index::SchemaRagIndex& index) {
    schema_index::SchemaIndexState writer;
    testing::write_retrieval_fixture(writer, profile(), index);
  }

  // home must stay above app: members are built in declaration order and destroyed in reverse, so
  // the folder exists before the process takes its path and outlives it.
  testing::TempDir home;
  testing::QuorvelProcess app{home.path()};
};

TEST_F(RetrieveContextCommand, ArgumentsAndMissingIndex) {
  // Has to run before write_index, as the error depends on the profile holding no index.
  EXPECT_EQ(app.err("ai_retrieve_schema_context", args(question(kQuestion))),
            "Store error: Schema RAG index not ready. Connect and wait for indexing.");
  Json with_null_history = question(kQuestion);
  with_null_history["history"] = nullptr;
  EXPECT_TRUE(app.err("ai_retrieve_schema_context", args(with_null_history))
                  .starts_with("invalid args `request` for command `ai_retrieve_schema_context`: "));
  // There is still no index at this point, yet the argument error comes back, so the request is
  // checked before the index is looked for.
  EXPECT_EQ(app.err("ai_retrieve_schema_context", args(Json{{"connectionId", "tienda"}})),
            "invalid args `request` for command `ai_retrieve_schema_context`: missing field `query`");
  write_index(testing::retrieval_fixture_index());
  // Unlike history, these two optional fields accept null, and the request goes on to a normal
  // answer.
  Json with_null_sql = question(kQuestion);
  with_null_sql["sqlContext"] = nullptr;
  with_null_sql["queryIntent"] = nullptr;
  EXPECT_EQ(app.ok("ai_retrieve_schema_context", args(with_null_sql))["strategy"], "keyword+join:high");
}

TEST_F(RetrieveContextCommand, RepeatsComeFromTheCacheUntilTheIndexChanges) {
  schema_index::SchemaRagIndex index = testing::retrieval_fixture_index();
  write_index(index);
  const Json first = app.ok("ai_retrieve_schema_context", args(question(kQuestion)));
  // Guards the later checks: empty lists in the repeated answer mean something only if the first
  // answer had entries.
  ASSERT_FALSE(first["seedTables"].empty());
  ASSERT_FALSE(first["graph"].empty());
  EXPECT_EQ(first["pendingTables"], Json::array({"ventas.pedido_lineas", "ventas.facturas"}));

  // Enrichment done since the first run shows in the cached answer's pending list.
  index.tables["ventas.pedido_lineas"].enrichment = schema_index::TableEnrichment{.description = "Líneas"};
  // Saves the enrichment but leaves indexed_at as it was, so the cached answer still counts as
  // current.
  schema_index::SchemaIndexState writer;
  schema_index::save_schema_index(writer, profile(), index);
  const Json repeat = app.ok("ai_retrieve_schema_context", args(question(kQuestion)));
  EXPECT_EQ(repeat["strategy"], first["strategy"].get<std::string>() + "+cache");
  EXPECT_EQ(repeat["retrievalMs"], 0);
  // A cached answer drops the seed tables and the graph but keeps context, tables and token
  // estimate.
  EXPECT_EQ(repeat["seedTables"], Json::array());
  EXPECT_EQ(repeat["graph"], Json::array());
  EXPECT_EQ(repeat["context"], first["context"]);
  EXPECT_EQ(repeat["tables"], first["tables"]);
  EXPECT_EQ(repeat["estimatedTokens"], first["estimatedTokens"]);
  EXPECT_EQ(repeat["pendingTables"], Json::array({"ventas.facturas"}));

  // A new indexed_at is enough to retire the cached answer: the same question is worked out again,
  // without the "+cache" ending.
  index.indexed_at = "2026-12-02T10:00:00+00:00";
  schema_index::save_schema_index(writer, profile(), index);
  const Json rebuilt = app.ok("ai_retrieve_schema_context", args(question(kQuestion)));
  EXPECT_EQ(rebuilt["strategy"], first["strategy"]);
  EXPECT_EQ(rebuilt["seedTables"], first["seedTables"]);
}

TEST_F(RetrieveContextCommand, TheSixtyFifthAnswerEvictsTheOldest) {
  write_index(testing::retrieval_fixture_index());
  // Asks "pedidos 0" to "pedidos 64", 65 different questions for a cache that keeps 64, so just
  // the first one falls out.
  for (int i = 0; i < 65; ++i) app.ok("ai_retrieve_schema_context", args(question("pedidos " + std::to_string(i))));
  const Json newest = app.ok("ai_retrieve_schema_context", args(question("pedidos 64")));
  EXPECT_TRUE(newest["strategy"].get<std::string>().ends_with("+cache"));
  const Json second = app.ok("ai_retrieve_schema_context", args(question("pedidos 1")));
  EXPECT_TRUE(second["strategy"].get<std::string>().ends_with("+cache"));
  // Asked last on purpose: a miss stores a new answer, which would push out "pedidos 1" before its
  // own check.
  const Json oldest = app.ok("ai_retrieve_schema_context", args(question("pedidos 0")));
  EXPECT_FALSE(oldest["strategy"].get<std::string>().ends_with("+cache"));
}

TEST_F(RetrieveContextCommand, TwoProcessesAnswerAlike) {
  write_index(testing::retrieval_fixture_index());
  // A second home gives the other process its own files, so equal answers can't come from shared
  // storage.
  testing::TempDir other_home;
  testing::QuorvelProcess other{other_home.path()};
  {
    schema_index::SchemaIndexState writer;
    testing::write_retrieval_fixture(writer, other.data_dir() / "guest", testing::retrieval_fixture_index());
  }
  const Json request = Json{{"connectionId", "tienda"},
                            {"query", "Explica el modelo de clientes y pedidos"},
                            {"queryIntent", "explain"},
                            {"focusSchemas", Json::array({"ventas", "crm"})}};
  Json mine = app.ok("ai_retrieve_schema_context", args(request));
  Json theirs = other.ok("ai_retrieve_schema_context", args(request));
  // The elapsed time may differ between runs; the remaining fields must match as text, key order
  // included.
  mine.erase("retrievalMs");
  theirs.erase("retrievalMs");
  EXPECT_EQ(mine.dump(), theirs.dump());
}

}  // namespace retrieve_context_command_integration_test
}  // namespace quorvel::ai::retrieval
