#include "app/guest_switch.hpp"

#include "db/provider/live_connection.hpp"
#include "pii/pii_session.hpp"
#include "schema_index/index_jobs.hpp"
#include "schema_index/index_store.hpp"
#include "vault/vault.hpp"

namespace quorvel::store {

void switch_to_guest_store(app::AppState& state) {
  const std::filesystem::path guest_dir = state.store.root() / kGuestFolderName;
  // Opening the store is the one step that can fail, so it goes first: a
  // failure then leaves the user's profile in use everywhere. The steps after
  // it do not throw.
  SharedStore guest_store = open_store(guest_dir);
  db::clear_live_connections(*state.connections);
  schema_index::clear_schema_index_cache();
  schema_index::clear_index_jobs();
  pii::clear_pii_session(*state.pii_session);
  state.vault->set_location(guest_dir);
  state.store.replace(std::move(guest_store));
  remove_active_user_file(state.store.root());
}

}  // namespace quorvel::store
