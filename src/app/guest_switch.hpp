#pragma once
// Making the guest profile the current one again (sign-out, or a sign-in
// whose session could not be kept).

#include "app/app_state.hpp"

namespace quorvel::store {

// Empties the masking table, points the vault at the guest folder, opens the guest store, makes it
// current and deletes "active-user.json". Throws the AppError of opening;
// then the previous store stays current and "active-user.json" stays.
void switch_to_guest_store(app::AppState& state);

}  // namespace quorvel::store
