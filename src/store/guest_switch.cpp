#include "store/guest_switch.hpp"

#include "pii/pii_session.hpp"
#include "vault/vault.hpp"

namespace quorvel::store {

void switch_to_guest_store(app::AppState& state) {
  // TODO: the live connections and the schema index caches are emptied here
  // as well once those parts of the state exist.
  pii::clear_pii_session();
  const std::filesystem::path guest_dir = state.store.root() / kGuestFolderName;
  vault::vault_set_location(guest_dir);
  state.store.replace(open_store(guest_dir));
  remove_active_user_file(state.store.root());
}

}  // namespace quorvel::store
