#pragma once
// Making the guest profile the current one again (sign-out, or a sign-in
// whose session could not be kept).

#include "app/app_state.hpp"

namespace quorvel::store {

// Opens the guest store; once it is open, closes the live connections,
// empties the masking table, points the vault at the guest folder, makes the
// guest store current, puts a fresh schema index state in place, empties the
// Gemini context caches and deletes "active-user.json". All or nothing: when opening throws its AppError
// nothing has changed, and the user's store, vault, connections, masking
// table, schema index state and "active-user.json" stay in use.
void switch_to_guest_store(app::AppState& state);

}  // namespace quorvel::store
