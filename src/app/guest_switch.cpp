#include "app/guest_switch.hpp"

#include "ai/gemini/gemini_cache_table.hpp"
#include "db/provider/live_connection.hpp"
#include "pii/pii_session.hpp"
#include "vault/vault.hpp"

namespace quorvel::store {

void switch_to_guest_store(app::AppState& state) {
  const std::filesystem::path guest_dir = state.store.root() / kGuestFolderName;
  // Opening the store is the one step that can fail, so it goes first: a
  // failure then leaves the user's profile in use everywhere. The steps after
  // it do not throw.
  SharedStore guest_store = open_store(guest_dir);
  db::clear_live_connections(*state.connections);
  pii::clear_pii_session(*state.pii_session);
  state.vault->set_location(guest_dir);
  state.store.replace(std::move(guest_store));
  // A task of the user's profile still running keeps the state it took;
  // nothing it leaves there reaches the guest.
  state.schema_index.reset();
  ai::clear_gemini_context_cache(*state.gemini_cache);
  remove_active_user_file(state.store.root());
}

}  // namespace quorvel::store
