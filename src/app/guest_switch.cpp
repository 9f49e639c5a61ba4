#include "app/guest_switch.hpp"

#include "db/provider/live_connection.hpp"
#include "pii/pii_session.hpp"
#include "vault/vault.hpp"

namespace quorvel::store {

void switch_to_guest_store(app::AppState& state) {
  // TODO: the schema index caches are emptied here as well once they exist.
  db::clear_live_connections(*state.connections);
  pii::clear_pii_session();
  const std::filesystem::path guest_dir = state.store.root() / kGuestFolderName;
  vault::vault_set_location(guest_dir);
  state.store.replace(open_store(guest_dir));
  remove_active_user_file(state.store.root());
}

}  // namespace quorvel::store
