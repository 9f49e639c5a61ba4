#pragma once
// The steps every profile switch takes once the new profile's store is open
// (the guest switch, an account's activation): what the previous profile had
// in use is let go and the new one's put in its place. Not the switch's
// other files ("active-user.json"), which each switch writes itself.

#include "app/app_state.hpp"
#include "store/local_store.hpp"

namespace quorvel::app {

// Closes the live connections, empties the masking table, points the vault
// at `store`'s folder (token work in flight cancelled and awaited first),
// makes `store` current, puts a fresh schema index state in place and
// empties the Gemini caches; then, on the blocking pool, prepares the new
// profile's model cache and, when the previous state had the embedding
// model loaded, loads it again from that cache (a failure is logged). A
// task of the previous profile still running keeps the state it took.
// Never throws.
void put_profile_in_use(AppState& state, store::SharedStore store);

}  // namespace quorvel::app
