#include "app/guest_switch.hpp"

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "pii/pii_session.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::store {
namespace {

TEST(SwitchToGuestStore, MakesTheGuestStoreCurrentAndForgetsTheSignedInUser) {
  testing::TempDir temp;
  const auto user_dir = temp.path() / "users" / "u1";
  app::AppState state{.app = app::AppHandle(nullptr),
                      .data_dir = temp.path(),
                      .store = StoreHandle(temp.path(), open_store(user_dir))};
  core::write_file_atomically(temp.path() / "active-user.json", R"({"user_id":"u1"})");
  pii::register_connection_privacy("c1", pii::PrivacySettings{.mask_pii = true, .pii_columns = {"email"}});
  const SharedStore user_store = state.store.current();

  switch_to_guest_store(state);
  EXPECT_EQ(state.store.current()->dir(), temp.path() / "guest");
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "active-user.json"));
  EXPECT_TRUE(pii::lock_pii_session()->masked_connections.empty());
  EXPECT_EQ(user_store->dir(), user_dir) << "a holder of the old store keeps it";

  // While the guest folder cannot be opened the user's profile stays.
  state.store.replace(open_store(user_dir));
  core::write_file_atomically(temp.path() / "active-user.json", R"({"user_id":"u1"})");
  std::filesystem::remove_all(temp.path() / "guest");
  std::filesystem::create_directories(temp.path() / "guest" / "quorvel.sqlite");
  EXPECT_THROW(switch_to_guest_store(state), core::AppError);
  EXPECT_EQ(state.store.current()->dir(), user_dir);
  EXPECT_TRUE(std::filesystem::exists(temp.path() / "active-user.json"));
}

}  // namespace
}  // namespace quorvel::store
