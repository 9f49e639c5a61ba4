// The schema index commands over the real binary's standard input and
// output: build, update, status, snapshot, invalidation, damaged files,
// refused ids, concurrent writers and a kill during saves.

#include <gtest/gtest.h>
#include <signal.h>

#include <random>

#include "core/json.hpp"
#include "schema_index/index_fixture.hpp"
#include "support/file_text.hpp"
#include "support/quorvel_process.hpp"
#include "support/temp_dir.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using core::Json;
using testing::QuorvelProcess;
using testing::read_file_text;
using testing::write_file_text;

// Every call parses the text again, so a test can change its copy without affecting later calls.
Json fixture_payload() { return core::parse_json(testing::kIndexFixturePayload); }

std::string args(std::string_view key, const Json& value) {
  // Command arguments are sent as the text of an object with one member, named after the
  // parameter.
  Json object = Json::object();
  object[std::string(key)] = value;
  return object.dump();
}

std::string id_args(std::string_view id) { return args("connectionId", std::string(id)); }

Json table_of(const Json& payload, std::string_view schema, std::string_view name) {
  for (const Json& table : payload.at("tables")) {
    if (table.at("schema") == schema && table.at("name") == name) return table;
  }
  // No match gives an empty Json instead of a failure, so callers must use a schema and name that
  // the fixture really has.
  return Json();
}

class SchemaIndexCommands : public ::testing::Test {
 protected:
  // Each connection id has its own folder under guest/schema-rag, and the default is the id the
  // fixture payload is stored under.
  fs::path folder(const std::string& id = "shop") { return app.data_dir() / "guest" / "schema-rag" / id; }
  fs::path index_file() { return folder() / "index.json"; }
  Json stored_index() { return core::parse_json(read_file_text(index_file())); }
  // This writes the file directly while the program is running. Tests that use it depend on the
  // next command picking up the file's contents.
  void store_index(const Json& index) { write_file_text(index_file(), index.dump()); }
  Json build(const Json& payload) { return app.ok("ai_schema_index_build", args("payload", payload)); }
  Json update(const Json& changes, const Json& tables) {
    return app.ok("ai_schema_index_update",
                  args("request", Json{{"connectionId", "shop"}, {"changes", changes}, {"tables", tables}}));
  }

  // home must stay declared before app. The initializer of app reads home.path(), and members are
  // destroyed in reverse order, so the process object goes before the directory object.
  testing::TempDir home;
  QuorvelProcess app{home.path()};
};

TEST_F(SchemaIndexCommands, BuildWritesTheReviewedIndexAndAnUnchangedBuildWritesNothing) {
  const Json status = build(fixture_payload());
  // The text is compared whole, so the order of the members counts too. One enriched table and
  // five pending ones add up to the six tables.
  EXPECT_EQ(status.dump(),
            R"({"ready":true,"tableCount":6,"embeddingReady":false,"indexing":false,"embeddedCount":0,)"
            R"("embedderWarmed":false,"enrichedCount":1,"enriching":false,"pendingEnrichmentCount":5,)"
            R"("profiledCount":0,"pendingProfileCount":4})");
  std::string text = read_file_text(index_file());
  // 13 is the length of the searched text including its three quotes and the colon, so stamp is
  // the first character of the time itself.
  const std::size_t stamp = text.find(R"("indexedAt":")") + 13;
  const std::size_t stamp_end = text.find('"', stamp);
  const std::string indexed_at = text.substr(stamp, stamp_end - stamp);
  EXPECT_TRUE(indexed_at.ends_with("+00:00")) << indexed_at;
  // The time is the one value that differs from run to run. It is checked for its UTC offset first
  // and then swapped for a placeholder, so that the rest can be compared byte for byte.
  text.replace(stamp, stamp_end - stamp, "{indexedAt}");
  EXPECT_EQ(text, testing::kIndexFixtureGolden);

  const auto written = fs::last_write_time(index_file());
  // The second build has to give the same full answer while leaving the file's modification time
  // as it was.
  EXPECT_EQ(build(fixture_payload()), status);
  EXPECT_EQ(fs::last_write_time(index_file()), written);
}

TEST_F(SchemaIndexCommands, ChangedColumnsGetFreshEntriesWhileSameStructureKeepsKnowledge) {
  build(fixture_payload());
  Json index = stored_index();
  // Both tables get the same stored knowledge, so what is left after the build depends only on how
  // each table's columns changed.
  for (const char* key : {"public.orders", "public.customers"}) {
    index["tables"][key]["enrichment"] = Json{{"description", "known"}, {"aliases", Json::array()},
                                              {"keywords", Json::array()}, {"entityKind", "transaction"}};
    index["tables"][key]["embedding"] = "f16:ADw=";
  }
  store_index(index);

  Json payload = fixture_payload();
  payload["database"] = "shop_copy";  // no fast path: every table is merged
  for (Json& table : payload["tables"]) {
    // An extra column changes the structure, so this table has to lose its enrichment and
    // embedding. The nullable flag changed below does not count as structure.
    if (table["name"] == "orders") table["columns"].push_back(Json{{"name", "status"}, {"dataType", "text"},
                                                                   {"isNullable", true}, {"isPrimaryKey", false},
                                                                   {"isAutoIncrement", false}});
    if (table["name"] == "customers") table["columns"][1]["isNullable"] = true;  // same structure
  }
  const Json status = build(payload);
  const Json after = stored_index();
  EXPECT_EQ(after["database"], "shop_copy");
  EXPECT_FALSE(after["tables"]["public.orders"].contains("enrichment"));
  EXPECT_FALSE(after["tables"]["public.orders"].contains("embedding"));
  EXPECT_EQ(after["tables"]["public.orders"]["columns"].size(), 4u);
  EXPECT_EQ(after["tables"]["public.customers"]["enrichment"]["description"], "known");
  EXPECT_EQ(after["tables"]["public.customers"]["embedding"], "f16:ADw=");
  // Only the embedding of customers is left. Its enrichment and the one that came with the fixture
  // leave four of the six tables pending.
  EXPECT_EQ(status["embeddedCount"], 1);
  EXPECT_EQ(status["pendingEnrichmentCount"], 4);
}

TEST_F(SchemaIndexCommands, UpdateAppliesEveryKindAndTheSnapshotShowsTheResult) {
  build(fixture_payload());
  Json tables = Json::array();
  Json renamed = table_of(fixture_payload(), "public", "customers");
  // The request has two parts: changes says what happened to which table, and tables carries the
  // new descriptions. A renamed table is therefore sent under its new name, and a removed one is
  // not sent at all.
  renamed["name"] = "clients";
  Json added = table_of(fixture_payload(), "public", "customers");
  // The capitals in schema and name have to survive the update, and they also test the sort order
  // of the snapshot.
  added["name"] = "Archive";
  added["schema"] = "Orders";
  Json refreshed = table_of(fixture_payload(), "public", "orders");
  refreshed["indexes"] = Json::array({Json{{"name", "orders_total"}, {"columns", {"total"}}}});
  tables.push_back(renamed);
  tables.push_back(added);
  tables.push_back(refreshed);
  // The refresh entry puts kind last, so the kind must be found wherever it stands in the object.
  // Note the spellings: oldName and newName, but table_type.
  const Json changes = Json::array({Json{{"kind", "rename"}, {"schema", "public"}, {"oldName", "customers"},
                                         {"newName", "clients"}},
                                    Json{{"kind", "add"}, {"schema", "Orders"}, {"name", "Archive"},
                                         {"table_type", "BASE TABLE"}},
                                    Json{{"schema", "public"}, {"name", "orders"}, {"kind", "refresh"}},
                                    Json{{"kind", "remove"}, {"schema", "sales"}, {"name", "shipments"}}});
  // One table is added and one removed, while the rename and the refresh leave the count alone, so
  // it stays at six.
  EXPECT_EQ(update(changes, tables)["tableCount"], 6);

  const Json snapshot = app.ok("ai_schema_index_snapshot", id_args("shop"));
  EXPECT_EQ(snapshot["connectionId"], "shop");
  EXPECT_EQ(snapshot["database"], "shop_db");
  std::vector<std::string> keys;
  for (const Json& table : snapshot["tables"]) {
    keys.push_back(table["schema"].get<std::string>() + "." + table["name"].get<std::string>());
    EXPECT_FALSE(table.contains("definition"));
  }
  // Keys sort by byte value: capitals come before small letters, and the underscore before s puts
  // order_totals ahead of orders.
  EXPECT_EQ(keys, (std::vector<std::string>{"Orders.Archive", "public.clients", "public.order_totals",
                                            "public.orders", "public.refresh_totals", "sales.order_lines"}));
  // Position 3 is public.orders in the sorted list just checked.
  EXPECT_EQ(snapshot["tables"][3]["indexes"][0]["name"], "orders_total");
  const Json index = stored_index();
  // A rename must also rebuild the stored document text and move the graph node, not just change
  // the table's key.
  EXPECT_NE(index["tables"]["public.clients"]["document"].get<std::string>().find("Name:\nclients"),
            std::string::npos);
  EXPECT_TRUE(index["graph"].contains("public.clients"));
  EXPECT_FALSE(index["graph"].contains("public.customers"));

  // An unknown kind is refused while the arguments are read, and the message lists the accepted
  // kinds in a fixed order.
  EXPECT_EQ(app.err("ai_schema_index_update",
                    args("request", Json{{"connectionId", "shop"},
                                         {"changes", Json::array({Json{{"kind", "drop"}, {"schema", "s"}, {"name", "t"}}})},
                                         {"tables", Json::array()}})),
            "invalid args `request` for command `ai_schema_index_update`: unknown variant `drop`, expected one of "
            "`refresh`, `remove`, `add`, `rename`");
}

TEST_F(SchemaIndexCommands, StatusSnapshotAndInvalidateAnswerForMissingAndPresentIndexes) {
  const std::string empty_status =
      R"({"ready":false,"tableCount":0,"embeddingReady":false,"indexing":false,"embeddedCount":0,)"
      R"("embedderWarmed":false,"enrichedCount":0,"enriching":false,"pendingEnrichmentCount":0,)"
      R"("profiledCount":0,"pendingProfileCount":0})";
  EXPECT_EQ(app.ok("ai_schema_index_status", id_args("shop")).dump(), empty_status);
  // A missing index is not an error: status answers with zeros, snapshot with null, and invalidate
  // succeeds with nothing to remove.
  EXPECT_TRUE(app.ok("ai_schema_index_snapshot", id_args("shop")).is_null());
  EXPECT_TRUE(app.ok("ai_schema_index_invalidate", id_args("shop")).is_null());

  build(fixture_payload());
  // Other files share the folder with the index. They must not disturb the status, and
  // invalidating removes them along with the folder.
  write_file_text(folder() / "business-rules.json", R"({"text":"x"})");
  write_file_text(folder() / "catalog.json", "{}");
  EXPECT_EQ(app.ok("ai_schema_index_status", id_args("shop"))["tableCount"], 6);
  EXPECT_TRUE(app.ok("ai_schema_index_invalidate", id_args("shop")).is_null());
  EXPECT_FALSE(fs::exists(folder()));
  EXPECT_EQ(app.ok("ai_schema_index_status", id_args("shop")).dump(), empty_status);
  EXPECT_TRUE(app.ok("ai_schema_index_snapshot", id_args("shop")).is_null());
}

TEST_F(SchemaIndexCommands, ADamagedFileIsSetAsideAndTrailingDataRepaired) {
  build(fixture_payload());
  const std::string good = read_file_text(index_file());
  // A complete index followed by more data is still usable. The status call alone has to read the
  // first value and write the file back to exactly that text.
  write_file_text(index_file(), good + good);
  EXPECT_EQ(app.ok("ai_schema_index_status", id_args("shop"))["tableCount"], 6);
  EXPECT_EQ(read_file_text(index_file()), good);

  // Half an index cannot be parsed, so nothing can be rescued from it. The status call reports no
  // tables and moves the bytes unchanged to a neighbouring file, which frees the name for the next
  // build.
  write_file_text(index_file(), good.substr(0, good.size() / 2));
  EXPECT_EQ(app.ok("ai_schema_index_status", id_args("shop"))["tableCount"], 0);
  EXPECT_FALSE(fs::exists(index_file()));
  // concat appends to the file name, giving index.json.corrupt, where the / operator would name a
  // child of index.json.
  EXPECT_EQ(read_file_text(fs::path(index_file()).concat(".corrupt")), good.substr(0, good.size() / 2));
  build(fixture_payload());
  EXPECT_EQ(app.ok("ai_schema_index_status", id_args("shop"))["tableCount"], 6);
}

TEST_F(SchemaIndexCommands, IdsThatNameNoSingleFolderAreRefusedWithNothingTouched) {
  build(fixture_payload());
  const auto before = fs::last_write_time(index_file());
  const std::string refused = "Store error: the connection id cannot name a folder: it must be one plain folder name";
  for (const std::string id : {"../x", "a:b", "..", "a/b"}) {
    // The build command takes the id from inside the payload, the others from the request or from
    // connectionId, so the check has to hold on each of these routes.
    Json payload = fixture_payload();
    payload["connectionId"] = id;
    EXPECT_EQ(app.err("ai_schema_index_build", args("payload", payload)), refused) << id;
    EXPECT_EQ(app.err("ai_schema_index_update",
                      args("request", Json{{"connectionId", id}, {"changes", Json::array()}, {"tables", Json::array()}})),
              refused);
    EXPECT_EQ(app.err("ai_schema_index_status", id_args(id)), refused);
    EXPECT_EQ(app.err("ai_schema_index_snapshot", id_args(id)), refused);
    EXPECT_EQ(app.err("ai_schema_index_invalidate", id_args(id)), refused);
  }
  // Seen from the schema-rag folder, ../x would land here.
  EXPECT_FALSE(fs::exists(app.data_dir() / "guest" / "x"));
  EXPECT_FALSE(fs::exists(app.data_dir() / "guest" / "schema-rag" / "a:b"));
  EXPECT_EQ(fs::last_write_time(index_file()), before);
  EXPECT_TRUE(fs::exists(index_file()));
}

TEST_F(SchemaIndexCommands, TwoUpdatesAtOnceBothSurvive) {
  build(fixture_payload());
  const Json base = table_of(fixture_payload(), "public", "customers");
  for (int round = 0; round < 10; ++round) {
    std::vector<int> calls;
    // Both calls are sent before any answer is read, so they may overlap in the program. They add
    // different tables to the same index file, and an update that saved over a stale read would
    // lose the other's table.
    for (const std::string side : {"a", "b"}) {
      Json table = base;
      table["name"] = side + std::to_string(round);
      const Json request{{"connectionId", "shop"},
                         {"changes", Json::array({Json{{"kind", "add"}, {"schema", "public"}, {"name", table["name"]}}})},
                         {"tables", Json::array({table})}};
      calls.push_back(app.send_call("ai_schema_index_update", args("request", request)));
    }
    // Waiting for both answers keeps the overlap to one pair per round.
    for (const int call : calls) ASSERT_TRUE(app.answer(call).ok);
  }
  // The file is read once at the end, so a table lost in any of the ten rounds shows up as a
  // missing key.
  const Json index = stored_index();
  for (int round = 0; round < 10; ++round) {
    EXPECT_TRUE(index["tables"].contains("public.a" + std::to_string(round)));
    EXPECT_TRUE(index["tables"].contains("public.b" + std::to_string(round)));
  }
}

// A kill at any moment of a save leaves the old or the new file, whole.
TEST(SchemaIndexKill, IndexStaysReadableWhenTheProcessIsKilledDuringSaves) {
  // The directory outlives the trials, so each new process starts from whatever file the killed
  // one left behind.
  testing::TempDir home;
  // The seed fixes which answer is awaited in each trial, not where the kill lands.
  std::mt19937 random(7);
  for (int trial = 0; trial < 8; ++trial) {
    QuorvelProcess app(home.path());
    Json payload = fixture_payload();
    std::vector<int> calls;
    for (int i = 0; i < 40; ++i) {
      payload["database"] = "db" + std::to_string(i);  // every build is a full one and saves
      calls.push_back(app.send_call("ai_schema_index_build", args("payload", payload)));
    }
    // Killed right after one of the first answers, while later builds are
    // saving. Where the kill lands in a save is up to the scheduler; a later
    // answer would only add saves before it (and seconds), not other places.
    ASSERT_TRUE(app.answer(calls[random() % 4]).ok);
    ::kill(app.pid(), SIGKILL);
    // kill returns before the process has necessarily ended, so the file is looked at only after
    // finish.
    app.finish();
    const fs::path file = app.data_dir() / "guest" / "schema-rag" / "shop" / "index.json";
    if (!fs::exists(file)) continue;  // killed before the first save
    // A partly written file would fail to parse here. Every build stores the same six tables under
    // a different database name, so the count holds whichever save came last.
    const Json index = core::parse_json(read_file_text(file));
    EXPECT_EQ(index["tables"].size(), 6u) << trial;
  }
}

}  // namespace
}  // namespace quorvel
