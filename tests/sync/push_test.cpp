/*
 * Checks which local changes a push carries and what the store forgets once the cloud has
 * answered. The tests fill a local store, add dirty marks and recorded deletions by hand, then
 * either read the list from build_sync_push or let sync_push_prepare send it to a fake cloud. The
 * vault entry "cloud-last-sync-at" selects the mode: without it the whole tree goes out, with it
 * just the marked records and the recorded deletions. After a push, the marks left in the store
 * are compared with the outcome, since whatever stays there is what the next push sends.
 */
#include "sync/push.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/json.hpp"
#include "store/library.hpp"
#include "store/writes.hpp"
#include "support/sync_profile.hpp"

namespace quorvel::sync {
namespace push_test {

using store::DirtyKey;

// An upsert through these helpers writes the row but leaves no dirty mark, so a test of a later
// push has to name the record with store_insert_sync_dirty as well.
class Push : public ::testing::Test {
 protected:
  Push() {
    // Without the new store's own default workspace, every id is the test's.
    for (const auto& workspace : store::store_list_workspaces(store())) {
      store::store_delete_workspace_cascade(store(), workspace.id);
    }
  }
  store::LocalStore& store() { return profile.store(); }
  // Built anew on each call, so it takes the store and schema index that are current at that
  // moment.
  SyncTarget target() { return SyncTarget{.store = profile.state().store.current(),
                                                   .vault = profile.state().vault,
                                                   .schema_index = profile.state().schema_index.current()}; }
  cloud::CloudAccess access() { return cloud::CloudAccess{.base = cloud.base_url(), .access_token = "access-u1"}; }
  // Flattens each item to "op resource id", so one comparison covers both content and order. An
  // absent id reads like an empty one, hence the trailing space in the expected "upsert profile ".
  std::vector<std::string> listed(const std::vector<SyncPushItem>& items) {
    std::vector<std::string> names;
    for (const SyncPushItem& item : items) names.push_back(item.op + " " + item.resource + " " + item.id.value_or(""));
    return names;
  }
  // Derives the project's schema path from its id, "p1" giving "/repo/p1", so a test can tell a
  // path that was sent from one that was held back.
  void tree(const std::string& w, store::WorkspaceSyncSettings settings, const std::string& p, const std::string& c,
            db::DbType engine = db::DbType::kPostgresql) {
    store::store_upsert_workspace(store(), {.id = w, .name = w, .sync_settings = settings});
    store::store_upsert_project(store(), {.id = p, .workspace_id = w, .name = p, .schema_path = "/repo/" + p});
    store::store_upsert_connection(store(), {.id = c, .project_id = p, .name = c, .db_type = engine});
  }
  void favorite(const std::string& id, const std::string& connection) {
    store::store_upsert_query_favorite(store(), {.id = id, .connection_id = connection, .name = id, .created_at = "t"});
  }
  // After a first synchronisation: the tree of "w1" with the dashboard "b1"
  // of "c1", changed since.
  void changed_dashboard() {
    // With this entry set the push counts as a later one; without it the workspace, project and
    // connection would be sent too, and the list would no longer consist of the dashboard alone.
    profile.vault().set("cloud-last-sync-at", "s1");
    tree("w1", {}, "p1", "c1");
    store::store_upsert_dashboard(store(), {.id = "b1", .connection_id = "c1", .name = "B",
                                            .definition = core::RawJson{"{}"}, .created_at = "t", .updated_at = "t"});
    store::store_insert_sync_dirty(store(), "dashboard", "b1");
  }
  std::set<DirtyKey> dirty() { return store::store_list_dirty_keys(store()); }
  // Leaves out the recorded time, so deletions compare as plain keys in the same way as dirty
  // marks.
  std::set<DirtyKey> pending() {
    std::set<DirtyKey> keys;
    for (const auto& row : store::store_list_pending_deletes(store())) keys.insert({row.resource, row.id});
    return keys;
  }

  // Declared before the profile, which is built from it: members are constructed in this order and
  // destroyed in reverse, so the cloud outlives its user.
  fakes::FakeCloud cloud;
  testing::SyncProfile profile{cloud};
};

TEST_F(Push, AFirstSynchronisationSendsEverythingWithinTheSwitchesDeletionsFirst) {
  tree("w1", {}, "p1", "c1");
  // The SQLite connection itself is missing from the expected list, yet its favorite "f-file" is
  // there: the engine holds back the connection, not the query library under it.
  store::store_upsert_connection(store(), {.id = "c-file", .project_id = "p1", .name = "file", .db_type = db::DbType::kSqlite});
  favorite("f-file", "c-file");
  store::store_upsert_query_folder(store(), {.id = "d1", .connection_id = "c1", .name = "D", .created_at = "t", .updated_at = "t"});
  store::store_upsert_dashboard(store(), {.id = "b1", .connection_id = "c1", .name = "B", .definition = core::RawJson{"{}"},
                                          .created_at = "t", .updated_at = "t"});
  store::store_upsert_sync_blob(store(), "business_rules", "c1", R"({"text":"x"})", "t");
  // Two switches with different effects: without the query library "f2" is not sent, while without
  // schema versions "p2" still goes out, but with a null schemaPath.
  tree("w2", {.sync_query_library = false, .sync_schema_versions = false}, "p2", "c2");
  favorite("f2", "c2");
  // With projects switched off the workspace record is still sent, but neither "p3" nor "c3" is.
  // The deletion recorded for "c3" below is held back as well.
  tree("w3", {.sync_projects = false}, "p3", "c3");
  // Its workspace is not in the store, so no switch can be looked up; the project counts as
  // enabled and keeps its path.
  store::store_upsert_project(store(), {.id = "p-orphan", .workspace_id = "w-unknown", .name = "o", .schema_path = "/o"});
  // Recorded deletions, oldest first; "c1-old" is still in the store.
  store::store_upsert_connection(store(), {.id = "c1-old", .project_id = "p1", .name = "old"});
  // Recorded in an order that differs from the one expected, so the sort by rank shows: favorite
  // 0, folder 1, connection 2, project 3, workspace 4, and 9 for the unknown "tag". Equal ranks
  // keep the recorded order, "c1-old" before "c-gone".
  for (const auto& [resource, id] : std::vector<std::pair<std::string, std::string>>{
           {"workspace", "w-gone"}, {"connection", "c1-old"}, {"connection", "c3"}, {"project", "p-gone"},
           {"folder", "d-gone"}, {"favorite", "f-gone"}, {"connection", "c-gone"}, {"tag", "x"}}) {
    store::store_add_pending_delete(store(), resource, id);
  }
  const std::vector<SyncPushItem> items = build_sync_push(target());
  // Deletions run from children to parents and upserts from parents to children. "c1-old" appears
  // once, as a deletion: a row still in the store is not upserted when its deletion is recorded.
  EXPECT_EQ(listed(items), (std::vector<std::string>{
                               "delete favorite f-gone", "delete folder d-gone", "delete connection c1-old",
                               "delete connection c-gone", "delete project p-gone", "delete workspace w-gone",
                               "delete tag x", "upsert workspace w1", "upsert workspace w2", "upsert workspace w3",
                               "upsert project p-orphan", "upsert project p1", "upsert project p2",
                               "upsert connection c1", "upsert connection c2",
                               "upsert folder d1", "upsert dashboard b1", "upsert business_rules c1",
                               "upsert favorite f-file", "upsert profile ", "upsert settings "}));
  // Returns the member as JSON text, so a string comes back with its quotes and a withheld path as
  // null; "(none)" would mean that no upsert has the id.
  const auto schema_path = [&](const std::string& id) {
    for (const SyncPushItem& item : items) {
      if (item.id == id && item.op == "upsert") return core::parse_json(item.data.text).at("schemaPath").dump();
    }
    return std::string("(none)");
  };
  EXPECT_EQ(schema_path("p1"), R"("/repo/p1")");
  EXPECT_EQ(schema_path("p2"), "null");
  EXPECT_EQ(schema_path("p-orphan"), R"("/o")");
}

TEST_F(Push, LaterPushesSendOnlyDirtyRecordsAndRecordedDeletions) {
  profile.vault().set("cloud-last-sync-at", "s1");
  tree("w1", {}, "p1", "c1");
  favorite("f1", "c1");
  favorite("f2", "c1");
  // "f1" has no mark and must stay out of the list, although it is in the store just like "f2".
  store::store_insert_sync_dirty(store(), "favorite", "f2");
  store::store_insert_sync_dirty(store(), "settings", "");
  store::store_add_pending_delete(store(), "dashboard", "b9");
  EXPECT_EQ(listed(build_sync_push(target())),
            (std::vector<std::string>{"delete dashboard b9", "upsert favorite f2", "upsert settings "}));
}

// Four items go out, two upserts and two deletions, with one conflict forced in each pair. The
// accepted "fa" and "fx" lose their mark and their record; "fb" and "fy" keep theirs.
TEST_F(Push, TheCloudsConflictsStayWhileWhatItTookIsForgotten) {
  profile.vault().set("cloud-last-sync-at", "s1");
  tree("w1", {}, "p1", "c1");
  for (const char* id : {"fa", "fb"}) {
    favorite(id, "c1");
    store::store_insert_sync_dirty(store(), "favorite", id);
  }
  store::store_add_pending_delete(store(), "favorite", "fx");
  store::store_add_pending_delete(store(), "favorite", "fy");
  cloud.with_state([](fakes::FakeCloudState& s) {
    s.forced_conflicts[{"favorite", "fb"}] = "edited elsewhere";
    s.forced_conflicts[{"favorite", "fy"}] = "edited elsewhere";
  });
  const SyncPushOutcome outcome = sync_push_prepare(target(), access());
  EXPECT_EQ(outcome.accepted.size(), 2u);
  EXPECT_EQ(outcome.conflict_keys, (std::set<DirtyKey>{{"favorite", "fb"}, {"favorite", "fy"}}));
  EXPECT_EQ(dirty(), (std::set<DirtyKey>{{"favorite", "fb"}}));
  EXPECT_EQ(pending(), (std::set<DirtyKey>{{"favorite", "fy"}}));
}

TEST_F(Push, AValidationRefusalIsRetriedOnceWithoutTheOptionalItems) {
  profile.vault().set("cloud-last-sync-at", "s1");
  tree("w1", {}, "p1", "c1");
  store::store_upsert_query_folder(store(), {.id = "d1", .connection_id = "c1", .name = "D", .created_at = "t", .updated_at = "t"});
  store::store_upsert_dashboard(store(), {.id = "b1", .connection_id = "c1", .name = "B", .definition = core::RawJson{"{}"},
                                          .created_at = "t", .updated_at = "t"});
  store::store_insert_sync_dirty(store(), "folder", "d1");
  store::store_insert_sync_dirty(store(), "dashboard", "b1");
  // The cloud refuses one push for its optional items, so the second request can succeed once the
  // dashboard is left out.
  cloud.with_state([](fakes::FakeCloudState& s) { s.optional_item_rejections = 1; });
  sync_push_prepare(target(), access());
  const auto pushes = cloud.http().requests_to("/sync/push");
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_NE(pushes[0].body.find(R"("resource":"dashboard")"), std::string::npos);
  EXPECT_EQ(pushes[1].body.find(R"("resource":"dashboard")"), std::string::npos);
  EXPECT_NE(pushes[1].body.find(R"("resource":"folder")"), std::string::npos);
  // The folder was accepted by the second request. The dashboard was not part of it, so its mark
  // has to survive, or the change would be lost.
  EXPECT_EQ(dirty(), (std::set<DirtyKey>{{"dashboard", "b1"}}));
}

// A 422 normally earns the reduced retry, but here the dashboard is the whole list and nothing
// would remain to send. A 409 is not a validation refusal at all. In both cases the error goes to
// the caller and the mark stays.
TEST_F(Push, OtherRefusalsAndAllOptionalListsAreNotRetried) {
  changed_dashboard();
  struct Case {
    fakes::FakeHttpStep answer;
    std::string error;
  };
  for (Case& c : std::vector<Case>{{fakes::FakeHttpStep::json(422, R"({"detail":"too big"})"), "CLOUD_VALIDATION:too big"},
                                   {fakes::FakeHttpStep::json(409, R"({"detail":"busy"})"), "CLOUD_CONFLICT:busy"}}) {
    SCOPED_TRACE(c.error);
    // A separate cloud for each case, so the scripted answer and the request count start fresh.
    fakes::FakeCloud own;
    own.add_account("u1", "", "access-u1", "r");
    own.http().script("/sync/push", {std::move(c.answer)});
    try {
      sync_push_prepare(target(), cloud::CloudAccess{.base = own.base_url(), .access_token = "access-u1"});
      ADD_FAILURE() << "no error";
    } catch (const core::AppError& error) {
      EXPECT_EQ(error.text(), c.error);
    }
    EXPECT_EQ(own.http().requests_to("/sync/push").size(), 1u);
    EXPECT_EQ(dirty(), (std::set<DirtyKey>{{"dashboard", "b1"}}));
  }
}

// Only the cloud's validation code earns the reduced retry, never a detail
// that merely quotes the word.
TEST_F(Push, AValidationRefusalIsToldByItsCodeNotItsText) {
  changed_dashboard();
  // Adds an item that is not optional. Without it the reduced list would be empty, and a single
  // request would prove nothing about how the refusal was recognised.
  store::store_insert_sync_dirty(store(), "workspace", "w1");
  fakes::FakeCloud own;
  own.add_account("u1", "", "access-u1", "r");
  own.http().script("/sync/push", {fakes::FakeHttpStep::json(409, R"({"detail":"CLOUD_VALIDATION was not the cause"})")});
  try {
    sync_push_prepare(target(), cloud::CloudAccess{.base = own.base_url(), .access_token = "access-u1"});
    ADD_FAILURE() << "no error";
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.text(), "CLOUD_CONFLICT:CLOUD_VALIDATION was not the cause");
  }
  EXPECT_EQ(own.http().requests_to("/sync/push").size(), 1u);
}

// The push must forget the state it sent, not the key. Marking "f1" again gives it a new sequence
// number and recording "fx" again gives it a later time, so both stay even though the cloud
// accepted both items.
TEST_F(Push, ChangesRecordedWhileThePushIsInFlightStayForTheNextPush) {
  profile.vault().set("cloud-last-sync-at", "s1");
  tree("w1", {}, "p1", "c1");
  favorite("f1", "c1");
  store::store_insert_sync_dirty(store(), "favorite", "f1");
  store::store_add_pending_delete(store(), "favorite", "fx");
  cloud.with_state([](fakes::FakeCloudState& s) { s.hold_next["/sync/push"] = "answer"; });
  auto pushed = std::async(std::launch::async, [&] { return sync_push_prepare(target(), access()); });
  // Once the request has arrived its list is fixed, so the marks made below are certain to come
  // after it.
  ASSERT_TRUE(cloud.http().await_requests("/sync/push", 1, std::chrono::seconds(20)));
  store::store_insert_sync_dirty(store(), "favorite", "f1");
  store::store_add_pending_delete(store(), "favorite", "fx");
  // Has to precede pushed.get(), which would otherwise wait for an answer that is still held.
  cloud.http().release("answer");
  EXPECT_EQ(pushed.get().accepted.size(), 2u);
  EXPECT_EQ(dirty(), (std::set<DirtyKey>{{"favorite", "f1"}}));
  EXPECT_EQ(pending(), (std::set<DirtyKey>{{"favorite", "fx"}}));
}

TEST_F(Push, NothingToPushSendsNothing) {
  profile.vault().set("cloud-last-sync-at", "s1");
  const SyncPushOutcome outcome = sync_push_prepare(target(), access());
  EXPECT_TRUE(cloud.http().requests().empty());
  EXPECT_TRUE(outcome.accepted.empty() && outcome.conflicts.empty());
  // No request was made, so this time comes from the local side and still has the UTC offset form.
  EXPECT_TRUE(outcome.server_time.ends_with("+00:00"));
}

// Names are matched exactly: "Favorite" gets rank 9 like any unknown resource. The three optional
// resources share rank 0 with favorites, so rank alone does not tell whether an item may be
// dropped.
TEST(PushRules, RanksAndOptionalResources) {
  struct Case {
    std::string resource;
    int rank;
    bool optional;
  };
  for (const Case& c : std::vector<Case>{{"favorite", 0, false}, {"dashboard", 0, true}, {"business_rules", 0, true},
                                         {"business_memory", 0, true}, {"folder", 1, false}, {"connection", 2, false},
                                         {"project", 3, false}, {"workspace", 4, false}, {"profile", 9, false},
                                         {"Favorite", 9, false}}) {
    SCOPED_TRACE(c.resource);
    EXPECT_EQ(pending_delete_rank(c.resource), c.rank);
    EXPECT_EQ(is_optional_push_resource(c.resource), c.optional);
  }
  // A numeric id becomes its text, 42 giving "42", and a string id is decoded, so quotes inside it
  // remain. Entries without a resource, without an id, or that are not objects yield no key.
  EXPECT_EQ(conflict_keys_of({core::RawJson{R"({"resource":"connection","id":42})"},
                              core::RawJson{R"({"resource":"favorite","id":"\"q\""})"},
                              core::RawJson{R"({"id":"no-resource"})"}, core::RawJson{R"({"resource":"folder"})"},
                              core::RawJson{R"([1])"}}),
            (std::set<DirtyKey>{{"connection", "42"}, {"favorite", "\"q\""}}));
}

}  // namespace push_test
}  // namespace quorvel::sync
