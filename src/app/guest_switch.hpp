#pragma once
// Making the guest profile the current one again (sign-out, or a sign-in
// whose session could not be kept).

#include "app/app_state.hpp"

namespace quorvel::app {

// Opens the guest store; once it is open, puts the guest profile in use
// (put_profile_in_use: connections, masking table, vault, store, schema index
// state, Gemini caches, the model loaded again when one was) and deletes
// "active-user.json". All or nothing: when opening throws its AppError
// nothing has changed, and the user's store, vault, connections, masking
// table, schema index state and "active-user.json" stay in use.
void switch_to_guest_store(AppState& state);

}  // namespace quorvel::app
