/*
 * Checks the tables and lookups that synchronisation relies on: dirty marks, recorded deletions,
 * the index from ids to workspace switches, and the storing of pulled documents. Each test works
 * on a fresh guest store in a temporary directory and calls the store or index functions directly,
 * without a cloud. Results are read partly through the store's functions and partly from the
 * database file, where sequence numbers and payloads can be seen.
 */
#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "core/atomic_file.hpp"
#include "fakes/fake_clock.hpp"
#include "sync/sync_index.hpp"
#include "store/sync_tables.hpp"
#include "store/writes.hpp"
#include "support/sqlite_rows.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::store {
namespace {

using testing::Row;

class SyncBookkeeping : public ::testing::Test {
 protected:
  // Queries the database file of the current store by SQL; values come back as text, so a sequence
  // number of 3 is compared as "3".
  std::vector<Row> rows(std::string_view sql) { return testing::sqlite_rows(state.store.current()->file(), sql); }

  // Declared before the state, whose paths are taken from it, and so destroyed after the store
  // inside that state.
  testing::TempDir temp;
  app::AppState state{.app = app::AppHandle(nullptr),
                      .data_dir = temp.path(),
                      .store = StoreHandle(temp.path(), open_store(temp.path() / "guest"))};
};

// A key has one row, and marking it again replaces its number: "a" takes 1, "b" takes 2, then "a"
// moves to 3. That lets a reader see that a record changed again after its mark was read.
TEST_F(SyncBookkeeping, EachMarkTakesTheNextSequenceNumber) {
  LocalStore& store = *state.store.current();
  store_insert_sync_dirty(store, "favorite", "a");
  store_insert_sync_dirty(store, "favorite", "b");
  store_insert_sync_dirty(store, "favorite", "a");
  EXPECT_EQ(rows("SELECT id, seq FROM sync_dirty ORDER BY id"), (std::vector<Row>{{"a", "3"}, {"b", "2"}}));
  EXPECT_EQ(store_list_dirty_keys(store), (std::set<DirtyKey>{{"favorite", "a"}, {"favorite", "b"}}));
  // With the table emptied the next mark gets 1, so the number follows from the rows present and
  // not from a counter that outlives them.
  testing::sqlite_exec(store.file(), "DELETE FROM sync_dirty");
  store_insert_sync_dirty(store, "folder", "f");
  EXPECT_EQ(rows("SELECT seq FROM sync_dirty"), (std::vector<Row>{{"1"}}));
}

TEST_F(SyncBookkeeping, RecordingAPendingDeleteAgainOnlyMovesItsTime) {
  LocalStore& store = *state.store.current();
  store_add_pending_delete(store, "project", "p");
  const std::string first = store_list_pending_deletes(store).at(0).deleted_at;
  store_add_pending_delete(store, "project", "p");
  const std::vector<PendingDelete> rows_after = store_list_pending_deletes(store);
  ASSERT_EQ(rows_after.size(), 1u);
  // Times are compared as text and strictly, so the second record must carry a later stamp even
  // when the two calls follow each other directly.
  EXPECT_GT(rows_after[0].deleted_at, first);
  store_remove_pending_delete(store, "project", "p");
  EXPECT_TRUE(store_list_pending_deletes(store).empty());
}

// Each switch answers for itself: with projects and business rules off, the query library of the
// same connection still synchronises. An id that leads to no known workspace, such as "x" or
// "orphan", counts as enabled.
TEST_F(SyncBookkeeping, LookupsFollowTheWorkspaceFlagsAndTrustUnknownIds) {
  LocalStore& store = *state.store.current();
  const std::string w = store_upsert_workspace(store, WorkspaceInput{.name = "W", .sync_settings = WorkspaceSyncSettings{
      .sync_projects = false, .sync_business_rules = false}}).id;
  store_upsert_project(store, ProjectInput{.id = "p", .workspace_id = w, .name = "P"});
  store_upsert_connection(store, db::ConnectionInput{.id = "c", .project_id = "p", .name = "c"});
  store_upsert_connection(store, db::ConnectionInput{.id = "orphan", .project_id = "gone", .name = "o"});
  // Built after the rows are written, because the lookups below answer from this index and not
  // from the store.
  const sync::LocalIdIndex index = sync::build_local_id_index(*state.store.current());

  struct Case {
    std::string name;
    bool answer;
    bool expected;
  };
  for (const Case& c : std::vector<Case>{{"project of W", sync::project_sync_enabled(index, "p"), false},
                                         {"unknown project", sync::project_sync_enabled(index, "x"), true},
                                         {"connection of W", sync::connection_sync_enabled(index, "c"), false},
                                         {"query library of W", sync::connection_syncs_query_library(index, "c"), true},
                                         {"business rules of W", sync::connection_syncs_business_rules(index, "c"), false},
                                         {"orphan connection", sync::connection_sync_enabled(index, "orphan"), true},
                                         {"orphan dashboards", sync::connection_syncs_dashboards(index, "orphan"), true}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.answer, c.expected);
  }
  EXPECT_EQ(sync::connection_workspace_of(index, "c"), w);
  EXPECT_EQ(sync::connection_workspace_of(index, "orphan"), std::nullopt);
}

TEST_F(SyncBookkeeping, PulledDocumentsAreStoredUnlessDirtyOrKeyless) {
  const std::filesystem::path profile = state.store.current()->dir();
  // Left empty, so every connection id is unknown and no workspace switch holds a document back.
  const sync::LocalIdIndex index;
  // One document for each path: a complete one, one with "id" and "store" in place of
  // "connectionId" and "payload", one whose key is marked dirty, and one whose id would lead out
  // of its folder.
  const std::vector<core::RawJson> rules = {
      {R"({"connectionId":"c1","updatedAt":"t1","payload":{"version":3,"text":"paid only","suggestions":[],"dismissed":[]}})"},
      {R"({"id":"c2","store":"not a rules store"})"},
      {R"({"connectionId":"c3","payload":{"text":"local wins"}})"},
      {R"({"connectionId":"..","payload":{"text":"no folder"}})"}};
  // 1,700,000,000 seconds after the epoch is 2023-11-14T22:13:20 UTC, the time expected for "c2",
  // which brings no updatedAt of its own.
  const fakes::FakeClock clock(std::chrono::system_clock::time_point{std::chrono::seconds(1'700'000'000)});
  sync::apply_pulled_blob(*state.store.current(), *state.schema_index.current(), index, "business_rules", rules,
                    {{"business_rules", "c3"}}, clock);
  EXPECT_EQ(rows("SELECT id, payload, updated_at FROM sync_blobs WHERE id <> '..' ORDER BY id"),
            (std::vector<Row>{{"c1", R"({"version":3,"text":"paid only","suggestions":[],"dismissed":[]})", "t1"},
                              {"c2", R"("not a rules store")", "2023-11-14T22:13:20+00:00"}}));
  EXPECT_TRUE(std::filesystem::exists(profile / "schema-rag" / "c1" / "business-rules.json"));
  // The table keeps the pulled value as it came, while the file gets an empty rule set in its
  // place, since a plain string cannot be read as rules.
  EXPECT_EQ(*core::read_file_if_exists(profile / "schema-rag" / "c2" / "business-rules.json"),
            "{\n  \"version\": 3,\n  \"text\": \"\"\n}");
  EXPECT_FALSE(std::filesystem::exists(profile / "schema-rag" / "c3"));
  // Joining "schema-rag", ".." and the file name would end up here, in the profile directory
  // itself.
  EXPECT_FALSE(std::filesystem::exists(profile / "business-rules.json"));

  try {
    // Documents are applied in order. "m1" has no payload and is stored as "{}"; the next has no
    // connection id and raises the error, which leaves the row already written in place.
    sync::apply_pulled_blob(*state.store.current(), *state.schema_index.current(), index, "business_memory",
                      {core::RawJson{R"({"connectionId":"m1"})"}, core::RawJson{R"({"payload":{}})"}}, {});
    FAIL();
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.text(), "business_memory connectionId");
  }
  EXPECT_EQ(rows("SELECT payload FROM sync_blobs WHERE resource = 'business_memory'"), (std::vector<Row>{{"{}"}}));
}

}  // namespace
}  // namespace quorvel::store
