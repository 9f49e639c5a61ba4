#include "app/guest_switch.hpp"

#include "app/profile_in_use.hpp"

namespace quorvel::app {

void switch_to_guest_store(AppState& state) {
  // Opening the store is the one step that can fail, so it goes first: a
  // failure then leaves the user's profile in use everywhere. The steps after
  // it do not throw.
  store::SharedStore guest_store = store::open_store(state.store.root() / store::kGuestFolderName);
  put_profile_in_use(state, std::move(guest_store));
  store::remove_active_user_file(state.store.root());
}

}  // namespace quorvel::app
