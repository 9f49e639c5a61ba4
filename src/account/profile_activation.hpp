#pragma once
// Making a signed-in account's folder "users/<id>" the current profile:
// the older single-profile layout moved into the first account folder, the
// account's store opened and "active-user.json" written before anything in
// use changes, then connections, masking table, vault, store and caches
// switched together.

#include <string_view>

#include "app/app_state.hpp"

namespace quorvel::account {

// The caller holds the profile switch (sync::cancel_and_await_sync_run).
// When the account folder has no store yet, the data folder's own
// "quorvel.sqlite" (with its "-wal" and "-shm"), "secrets.vault" and
// "schema-repos" are moved into it first (renamed, else copied and the
// source removed). Then the account's
// store is opened and "active-user.json" names `user_id`; only after that
// is the account's profile put in use (app::put_profile_in_use: the live
// connections closed, the masking table emptied, the vault pointed at the
// folder, the store replaced, a fresh schema index state put in place, the
// Gemini caches emptied, and in the background the embedding model cache
// prepared and the model loaded again when one was). All or nothing for the
// profile in use: a
// failure (Store "create user dir: {}", "migrate {}: {} / {}", a copy's
// error, the store's error, "active user write: {}") leaves the previous
// profile current whole; files moved before it stay moved.
void activate_user_profile(app::AppState& state, std::string_view user_id);

}  // namespace quorvel::account
