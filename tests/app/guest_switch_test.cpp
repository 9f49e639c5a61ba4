#include "app/guest_switch.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/atomic_file.hpp"
#include "platform/credential_store.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::store {
namespace {

namespace fs = std::filesystem;

// A signed-in user's profile in use everywhere: store, vault (holding one
// secret), an open connection and a connection that masks personal data.
class SignedInUser : public ::testing::Test {
 protected:
  void SetUp() override {
    state.vault->set_location(user_dir);
    state.vault->set("k", "user secret");
    core::write_file_atomically(temp.path() / "active-user.json", R"({"user_id":"u1"})");
    db::insert_live_connection(state.connections->map, "c1", std::make_shared<db::LiveConnection>());
    pii::register_connection_privacy(*state.pii_session, "c1", pii::PrivacySettings{.mask_pii = true});
  }

  bool masking_active() { return pii::pii_masking_active(*pii::lock_pii_session(*state.pii_session)); }

  testing::TempDir temp;
  fs::path user_dir = temp.path() / "users" / "u1";
  platform::FileCredentialStore credentials{temp.path() / "config"};
  app::AppState state{.app = app::AppHandle(nullptr),
                      .data_dir = temp.path(),
                      .store = StoreHandle(temp.path(), open_store(user_dir)),
                      .vault = std::make_shared<vault::Vault>(credentials)};
};

TEST_F(SignedInUser, SwitchingToTheGuestLeavesNothingOfTheUserInUse) {
  const SharedStore user_store = state.store.current();
  switch_to_guest_store(state);
  EXPECT_EQ(state.store.current()->dir(), temp.path() / "guest");
  EXPECT_FALSE(state.vault->has("k")) << "the guest's own vault";
  EXPECT_TRUE(state.connections->map.empty());
  EXPECT_FALSE(masking_active());
  EXPECT_FALSE(fs::exists(temp.path() / "active-user.json"));
  EXPECT_EQ(user_store->dir(), user_dir) << "a holder of the old store keeps it";
}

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
    fs::remove_all(guest_dir);
    c.block();
    EXPECT_THROW(switch_to_guest_store(state), core::AppError);
    EXPECT_EQ(state.store.current()->dir(), user_dir);
    EXPECT_EQ(state.vault->get("k"), "user secret");
    EXPECT_EQ(state.connections->map.size(), 1u);
    EXPECT_TRUE(masking_active());
    EXPECT_TRUE(fs::exists(temp.path() / "active-user.json"));
  }
}

}  // namespace
}  // namespace quorvel::store
