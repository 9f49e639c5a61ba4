// The embedding commands over the real binary, placed with the ONNX Runtime
// library and the generated test model in an application folder of its
// own: the start-up copy into the profile's model cache, the warm-up, and
// embedding an index built from an SQLite connection a few tables per call.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fmt/format.h>
#include <thread>

#include "core/json.hpp"
#include "support/file_text.hpp"
#include "support/installed_app.hpp"
#include "support/quorvel_process.hpp"
#include "support/scoped_env.hpp"
#include "support/sqlite_rows.hpp"
#include "support/temp_dir.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using core::Json;
using testing::QuorvelProcess;

// This and the two paths below are relative, so they apply equally to the fixture's folder and to
// the copy in the profile's cache.
constexpr std::string_view kModelFolder = "models--nomic-ai--nomic-embed-text-v1.5";
constexpr std::string_view kModelFile = "snapshots/e9b6763023c676ca8431644204f50c2b100d9aab/onnx/model_quantized.onnx";
constexpr std::string_view kTokenizerFile = "snapshots/e9b6763023c676ca8431644204f50c2b100d9aab/tokenizer.json";

// The hub-layout model folder that the embedding_test_model fixture writes.
fs::path test_model_folder() { return fs::path(QUORVEL_EMBEDDING_TEST_MODEL_DIR) / kModelFolder; }

// Relative paths of the regular files under `folder`, sorted.
std::vector<std::string> files_under(const fs::path& folder) {
  std::vector<std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), folder).string());
  }
  // Directory iteration has no guaranteed order, so two equal trees could otherwise give different
  // lists.
  std::sort(files.begin(), files.end());
  return files;
}

// Runs the binary against a temporary home, with the application in a second temporary folder.
// Both are members, so they outlive the process object that a test holds as a local. Each test
// prepares the cache first, calls start, then sends commands and looks at the files.
class EmbeddingCommands : public ::testing::Test {
 protected:
  using InstalledApp = testing::InstalledApp;

  fs::path data_dir() const { return home.path() / "data/com.tamberworks.quorvel"; }
  fs::path cache_model() const { return data_dir() / "guest/models" / kModelFolder; }

  // Starts the installed binary; what the profile holds must be laid down
  // before, since setup starts copying at once.
  std::unique_ptr<QuorvelProcess> start(const testing::InstalledApp& installed) {
    // The variable has to be set while the process object is constructed; this local lives until
    // the return value has been made.
    testing::ScopedEnv binary("QUORVEL_BINARY", installed.binary().c_str());
    return std::make_unique<QuorvelProcess>(home.path());
  }

  testing::TempDir home;
  testing::TempDir apps;
};

TEST_F(EmbeddingCommands, SetupFillsTheProfilesCacheAndTheWarmUpLoadsFromIt) {
  InstalledApp installed(apps.path() / "app", true, test_model_folder());
  auto app = start(installed);
  // The copy runs detached; the model file appears last, by one rename.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Running out of time only ends the loop; the assertion after it reports the failure. Since the
  // model file is the last to appear, seeing it also means that the other files are there to be
  // compared.
  while (!fs::exists(cache_model() / kModelFile) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(fs::exists(cache_model() / kModelFile));
  EXPECT_EQ(files_under(cache_model()), files_under(test_model_folder()));
  EXPECT_TRUE(app->ok("ai_warm_embedder").is_null());
  // The connection has no index, yet the flag is true, so it describes the process and not the
  // connection.
  EXPECT_EQ(app->ok("ai_schema_index_status", R"({"connectionId":"none"})")["embedderWarmed"], true);
  // A repeated warm-up succeeds as well, with the model already loaded.
  EXPECT_TRUE(app->ok("ai_warm_embedder").is_null());
}

TEST_F(EmbeddingCommands, ACacheWithoutTheModelFileIsReplaced) {
  InstalledApp installed(apps.path() / "app", true, test_model_folder());
  // Both files make the cache folder exist without its model file, which is the condition for
  // replacing it.
  testing::write_file_text(cache_model() / "refs/main", "stale");
  testing::write_file_text(cache_model() / "left-over", "x");
  auto app = start(installed);
  // Called at once, without polling for the copy as the previous test does, so the warm-up has to
  // succeed even if the copy is still under way.
  EXPECT_TRUE(app->ok("ai_warm_embedder").is_null());
  // A copy merged into the old folder would have kept this file; its absence shows that the folder
  // was replaced as a whole.
  EXPECT_FALSE(fs::exists(cache_model() / "left-over"));
  EXPECT_EQ(files_under(cache_model()), files_under(test_model_folder()));
}

// The model file alone makes a cache complete: nothing is copied, and the
// missing tokenizer is the loader's to report.
TEST_F(EmbeddingCommands, ACacheWithTheModelFileIsLeftAloneAndAMissingTokenizerFailsTheLoad) {
  InstalledApp installed(apps.path() / "app", true, test_model_folder());
  // copy_file does not create parent folders, so they must exist first.
  fs::create_directories((cache_model() / kModelFile).parent_path());
  fs::copy_file(test_model_folder() / kModelFile, cache_model() / kModelFile);
  fs::create_directories(cache_model() / "refs");
  // With the ref in place as well, the tokenizer is what the load lacks, and the error can be
  // expected to name it.
  fs::copy_file(test_model_folder() / "refs/main", cache_model() / "refs/main");
  auto app = start(installed);
  const std::string error = app->err("ai_warm_embedder");
  EXPECT_TRUE(error.starts_with("Store error: Failed to load embedding model: ")) << error;
  EXPECT_NE(error.find("tokenizer.json"), std::string::npos) << error;
  // The failed load has not fetched or copied the tokenizer into the cache.
  EXPECT_FALSE(fs::exists(cache_model() / kTokenizerFile));
  // A failed load does not count as warmed.
  EXPECT_EQ(app->ok("ai_schema_index_status", R"({"connectionId":"none"})")["embedderWarmed"], false);
}

TEST_F(EmbeddingCommands, AMissingRuntimeLibraryFailsTheLoadAndLeavesTheIndexAlone) {
  // The false leaves the runtime library out of the application folder, while the model is still
  // supplied.
  InstalledApp installed(apps.path() / "app", false, test_model_folder());
  auto app = start(installed);
  const std::string error = app->err("ai_warm_embedder");
  EXPECT_TRUE(error.starts_with("Store error: Failed to load embedding model: ")) << error;
  EXPECT_NE(error.find("libonnxruntime.so.1"), std::string::npos) << error;
  // Building needs no embedder, so it succeeds although the load has just failed. It leaves an
  // index of one table, without which the embed call below would have nothing to spoil.
  app->ok("ai_schema_index_build",
          Json{{"payload", Json{{"connectionId", "c1"}, {"dbType", "sqlite"}, {"database", "main"},
                                {"tables", Json::array({Json{{"schema", "main"}, {"name", "t"},
                                                            {"tableType", "BASE TABLE"},
                                                            {"columns", Json::array({Json{
                                                                {"name", "id"}, {"dataType", "integer"},
                                                                {"isNullable", false}, {"isPrimaryKey", true},
                                                                {"isAutoIncrement", false}}})}}})}}}}
              .dump());
  const fs::path index = data_dir() / "guest/schema-rag/c1/index.json";
  ASSERT_EQ(core::parse_json(testing::read_file_text(index))["tables"].size(), 1u);
  const std::string before = testing::read_file_text(index);
  // Embedding meets the same load failure and passes on the same message, without rewriting the
  // index.
  EXPECT_EQ(app->err("ai_schema_index_embed", R"({"connectionId":"c1"})"), error);
  EXPECT_EQ(testing::read_file_text(index), before);
  // A limit that is not a count is refused before anything runs.
  for (const char* limit : {"-1", "1.5", "\"2\""}) {
    SCOPED_TRACE(limit);
    EXPECT_TRUE(app->err("ai_schema_index_embed", std::string(R"({"connectionId":"c1","limit":)") + limit + "}")
                    .starts_with("invalid args `limit` for command `ai_schema_index_embed`: "));
  }
}

// Fifteen tables in an SQLite file, read through the connection commands
// and indexed by the build command, then embedded call by call.
TEST_F(EmbeddingCommands, RepeatedEmbedCallsFillAnIndexBuiltFromAnSqliteConnection) {
  InstalledApp installed(apps.path() / "app", true, test_model_folder());
  const fs::path file = home.path() / "shop.db";
  std::string schema;
  // Makes fourteen tables, t_a to t_n, with two columns each. The statement after the loop adds
  // t_o as the fifteenth, the only one with a foreign key.
  for (char c = 'a'; c <= 'n'; ++c) {
    schema += fmt::format("CREATE TABLE t_{0} (id INTEGER PRIMARY KEY, name TEXT);", c);
  }
  schema += "CREATE TABLE t_o (id INTEGER PRIMARY KEY, a_id INTEGER REFERENCES t_a(id));";
  // The database file has to exist before the connection to it is saved and opened.
  testing::sqlite_exec(file, schema);
  auto app = start(installed);

  // The id is assigned by the application, and later both the commands and the index folder's path
  // depend on it.
  const std::string id =
      app->ok("save_connection",
              Json{{"input", Json{{"projectId", "p"}, {"name", "shop"}, {"dbType", "sqlite"}, {"host", ""},
                                  {"port", 0}, {"username", ""}, {"database", file.string()},
                                  {"sslMode", "disable"}, {"pinned", false}, {"timeoutSecs", 5}}}}
                  .dump())
          .at("id")
          .get<std::string>();
  app->ok("connect", Json{{"id", id}}.dump());
  Json names = Json::array();
  for (const Json& table : app->ok("get_tables", Json{{"connectionId", id}, {"schema", "main"}}.dump())) {
    names.push_back(table.at("name"));
  }
  const Json structures =
      app->ok("get_table_structures_batch", Json{{"connectionId", id}, {"schema", "main"}, {"tables", names}}.dump());
  Json tables = Json::array();
  // The batch answers with an object keyed by table name, so the name is taken from the key and
  // joined with the structure to form the records that the build expects.
  for (const auto& [name, structure] : structures.items()) {
    tables.push_back(Json{{"schema", "main"}, {"name", name}, {"tableType", "BASE TABLE"},
                          {"columns", structure.at("columns")}, {"foreignKeys", structure.at("foreignKeys")},
                          {"indexes", structure.at("indexes")}});
  }
  const Json built = app->ok(
      "ai_schema_index_build",
      Json{{"payload", Json{{"connectionId", id}, {"dbType", "sqlite"}, {"database", "main"}, {"tables", tables}}}}
          .dump());
  ASSERT_EQ(built.at("tableCount"), 15);

  // One enriched table goes first.
  const fs::path index_file = data_dir() / "guest/schema-rag" / id / "index.json";
  Json index = core::parse_json(testing::read_file_text(index_file));
  // Edits the index on disk while the application is running. The first embed call must pick this
  // up, since t_n would otherwise come after t_m in key order.
  index["tables"]["main.t_n"]["enrichment"] =
      Json{{"description", "known"}, {"aliases", Json::array()}, {"keywords", Json::array()}};
  testing::write_file_text(index_file, index.dump());

  // The calls add up, so their order matters. Without a limit four tables are embedded: the
  // enriched t_n, then t_a to t_c. A limit of 0 counts as 1 and adds t_d, and 1 adds t_e. The
  // limit of 100 is capped at 8 and adds t_f to t_m, which makes 14 and leaves t_o.
  const std::vector<std::pair<std::string, std::vector<std::string>>> calls = {
      {"", {"t_a", "t_b", "t_c", "t_n"}},
      {",\"limit\":0", {"t_a", "t_b", "t_c", "t_d", "t_n"}},
      {",\"limit\":1", {"t_a", "t_b", "t_c", "t_d", "t_e", "t_n"}},
      {",\"limit\":100", {"t_a", "t_b", "t_c", "t_d", "t_e", "t_f", "t_g", "t_h", "t_i", "t_j", "t_k", "t_l", "t_m", "t_n"}}};
  Json status;
  for (const auto& [limit, expected] : calls) {
    SCOPED_TRACE(limit);
    status = app->ok("ai_schema_index_embed", "{\"connectionId\":\"" + id + "\"" + limit + "}");
    index = core::parse_json(testing::read_file_text(index_file));
    std::vector<std::string> embedded;
    for (const auto& [key, entry] : index.at("tables").items()) {
      if (!entry.contains("embedding")) continue;
      // Drops the five characters of "main." to leave the table name.
      embedded.push_back(key.substr(5));
      EXPECT_TRUE(entry.at("embedding").get<std::string>().starts_with("f16:"));
      EXPECT_TRUE(entry.at("columnEmbeddings").contains("id")) << key;
    }
    EXPECT_EQ(embedded, expected);
    // The count covers the whole index and not just what this call added: 4, 5, 6, then 14.
    EXPECT_EQ(status.at("embeddedCount"), expected.size());
    // Readiness requires every table, so it is still false at 14 of 15.
    EXPECT_EQ(status.at("embeddingReady"), false);
  }
  // The table with a foreign key lists (and embeds) both of its columns.
  status = app->ok("ai_schema_index_embed", R"({"connectionId":")" + id + R"(","limit":8})");
  // Only t_o was left, so a limit of 8 embeds one table and the total reaches 15.
  EXPECT_EQ(status.at("embeddedCount"), 15);
  EXPECT_EQ(status.at("embeddingReady"), true);
  index = core::parse_json(testing::read_file_text(index_file));
  // The flag is stored in the index file too, not only reported in the status.
  EXPECT_EQ(index.at("embeddingReady"), true);
  EXPECT_EQ(index.at("tables").at("main.t_o").at("columnEmbeddings").size(), 2u);
}

}  // namespace
}  // namespace quorvel
