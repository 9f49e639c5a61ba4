/*
 * Checks that switch_to_guest_store moves the whole application state from a signed-in user to the
 * guest, or moves nothing. The fixture puts something recognisable of the user into the store,
 * vault, connections, privacy session, index state and Gemini cache. One test switches and looks
 * for leftovers; the other makes the guest store impossible to open and expects each of those
 * parts unchanged. Code that still holds the user's store or index across a switch must keep a
 * working object.
 */
#include "app/guest_switch.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/atomic_file.hpp"
#include "fakes/fake_embedding_model.hpp"
#include "platform/credential_store.hpp"
#include "schema_index/index_jobs.hpp"
#include "schema_index/index_store.hpp"
#include "support/command_harness.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::app {
namespace {

namespace fs = std::filesystem;
using store::open_store;
using store::SharedStore;
using store::StoreHandle;

// A signed-in user's profile in use everywhere: store, vault (holding one
// secret), an open connection, a connection that masks personal data, and a
// schema index state with a build running, a loaded model and a cached
// retrieval result, and a Gemini context cache made with the user's key.
class SignedInUser : public ::testing::Test {
 protected:
  // The vault's location is set before the secret, so that "k" belongs to the user's folder and
  // not to the guest's. The connection id "c1" is used throughout, which lets the tests look for
  // the same key after the switch.
  void SetUp() override {
    state.vault->set_location(user_dir);
    state.vault->set("k", "user secret");
    core::write_file_atomically(temp.path() / "active-user.json", R"({"user_id":"u1"})");
    db::insert_live_connection(state.connections->map, "c1", std::make_shared<db::LiveConnection>());
    pii::register_connection_privacy(*state.pii_session, "c1", pii::PrivacySettings{.mask_pii = true});
    schema_index::SchemaIndexState& index = *state.schema_index.current();
    schema_index::set_indexing_flag(index, "c1", true);
    schema_index::lock_embedder(index).slot.model =
        std::make_unique<testing::FakeEmbeddingModel>(std::make_shared<testing::FakeEmbeddingRecord>());
    schema_index::lock_retrieval_cache(index).map.insert_or_assign("c1|q", schema_index::RetrievalCacheEntry{});
    state.gemini_cache->entries.insert_or_assign("gemini-x:1", ai::GeminiCacheEntry{.name = "cachedContents/u"});
  }

  bool masking_active() { return pii::pii_masking_active(*pii::lock_pii_session(*state.pii_session)); }

  // The order of these members matters: the paths and credentials are built from temp, and state
  // uses the context, user_dir and credentials. Destruction runs in reverse, so the state goes
  // before its context and the temporary folder goes last.
  testing::TempDir temp;
  fs::path user_dir = temp.path() / "users" / "u1";
  platform::FileCredentialStore credentials{temp.path() / "config"};
  // The switch prepares the new profile's model cache on the runtime.
  testing::RecordingFrontEnd front_end;
  AppContextPtr context = make_app_context(front_end);
  AppState state{.app = AppHandle(context.get()),
                      .data_dir = temp.path(),
                      .store = StoreHandle(temp.path(), open_store(user_dir)),
                      .vault = std::make_shared<vault::Vault>(credentials)};
};

TEST_F(SignedInUser, SwitchingToTheGuestLeavesNothingOfTheUserInUse) {
  // These shared pointers are taken before the switch and stand for work that is still running on
  // the user's profile.
  const SharedStore user_store = state.store.current();
  const schema_index::SharedSchemaIndexState user_index = state.schema_index.current();
  switch_to_guest_store(state);
  EXPECT_EQ(state.store.current()->dir(), temp.path() / "guest");
  EXPECT_FALSE(state.vault->has("k")) << "the guest's own vault";
  EXPECT_TRUE(state.connections->map.empty());
  EXPECT_FALSE(masking_active());
  EXPECT_FALSE(fs::exists(temp.path() / "active-user.json"));
  EXPECT_EQ(user_store->dir(), user_dir) << "a holder of the old store keeps it";
  EXPECT_TRUE(state.gemini_cache->entries.empty());

  schema_index::SchemaIndexState& guest_index = *state.schema_index.current();
  // The index state must be a new object, not the old one emptied, because the holder of the old
  // one still reads it.
  EXPECT_NE(&guest_index, user_index.get());
  EXPECT_FALSE(schema_index::connection_is_indexing(guest_index, "c1"));
  EXPECT_FALSE(schema_index::embedder_is_loaded(guest_index));
  EXPECT_TRUE(schema_index::lock_retrieval_cache(guest_index).map.empty());
  EXPECT_EQ(guest_index.folder_locks, user_index->folder_locks) << "files are locked across the switch";
  EXPECT_TRUE(schema_index::connection_is_indexing(*user_index, "c1")) << "a holder of the old state keeps it";

  // A build of the user's that ends after a guest build of the same id
  // began clears its own flag only.
  schema_index::set_indexing_flag(guest_index, "c1", true);
  // Both builds use the id "c1". With one shared set of flags, this clear would also end the
  // guest's build.
  schema_index::set_indexing_flag(*user_index, "c1", false);
  EXPECT_TRUE(schema_index::connection_is_indexing(guest_index, "c1"));
}

// The failure has to come before anything of the user's is given up. Both rows run on one fixture,
// so the second also relies on the first failed switch having changed nothing.
TEST_F(SignedInUser, AGuestStoreThatCannotBeOpenedLeavesEverythingOnTheUser) {
  struct Case {
    std::string name;
    std::function<void()> block;
  };
  const fs::path guest_dir = temp.path() / "guest";
  for (const Case& c : std::vector<Case>{
           {"a folder where the database file goes", [&] { fs::create_directories(guest_dir / "quorvel.sqlite"); }},
           {"a file where the guest folder goes", [&] { core::write_file_atomically(guest_dir, "not a folder"); }},
       }) {
    SCOPED_TRACE(c.name);
    // Clears what the row before left behind: the first makes guest a folder, and the second needs
    // to write a plain file at that same path.
    fs::remove_all(guest_dir);
    c.block();
    const schema_index::SharedSchemaIndexState user_index = state.schema_index.current();
    EXPECT_THROW(switch_to_guest_store(state), core::AppError);
    EXPECT_EQ(state.store.current()->dir(), user_dir);
    // Compares the pointers, so an equal but newly built index state would fail too.
    EXPECT_EQ(state.schema_index.current(), user_index);
    EXPECT_EQ(state.gemini_cache->entries.size(), 1u);
    EXPECT_EQ(state.vault->get("k"), "user secret");
    EXPECT_EQ(state.connections->map.size(), 1u);
    EXPECT_TRUE(masking_active());
    EXPECT_TRUE(fs::exists(temp.path() / "active-user.json"));
  }
}

}  // namespace
}  // namespace quorvel::app
