#include "app/setup.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "app/app_state.hpp"
#include "app/shell/deep_link.hpp"
#include "app/shipped_model.hpp"
#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "platform/url_scheme.hpp"
#include "schema_index/model_cache.hpp"
#include "store/local_store.hpp"
#include "vault/signed_in_user.hpp"
#include "vault/vault.hpp"
#include "vault/vault_file.hpp"

namespace quorvel::app {
namespace {

store::SharedStore open_or_stop(const std::filesystem::path& profile_dir, std::string_view message) {
  try {
    return store::open_store(profile_dir);
  } catch (const core::AppError& error) {
    throw std::runtime_error(std::string(message) + ": " + error.what());
  }
}

// Points the vault at the profile and unlocks it. An unlock failure is
// dropped: the vault answers what it can from its file's entry names.
void use_profile_vault(vault::Vault& vault, const std::filesystem::path& profile_dir) {
  vault.set_location(profile_dir);
  try {
    vault.unlock();
  } catch (const core::AppError&) {
  }
}

// The signed-in user's store while the vault still holds the session; else
// "active-user.json" goes and the guest profile is used.
store::SharedStore open_profile_store(const std::filesystem::path& data_dir, vault::Vault& vault) {
  if (const std::optional<std::string> user_id = vault::read_active_user(data_dir)) {
    const std::filesystem::path profile_dir = vault::user_profile_dir(data_dir, *user_id);
    use_profile_vault(vault, profile_dir);
    if (vault::has_cloud_session(vault)) return open_or_stop(profile_dir, "Failed to open user store");
    store::remove_active_user_file(data_dir);
  }
  const std::filesystem::path guest_dir = data_dir / store::kGuestFolderName;
  use_profile_vault(vault, guest_dir);
  return open_or_stop(guest_dir, "Failed to open guest store");
}

// A save killed between writing its temporary file and renaming it leaves
// the temporary behind. Nothing writes these files before this point of
// start-up, and a second launch never gets here, so what is there is stale.
void remove_killed_saves_temporaries() {
  vault::remove_stale_master_key_temporaries();
  try {
    core::remove_stale_temporaries(platform::deep_link_entry_path(shell::kDeepLinkScheme));
  } catch (const std::runtime_error&) {
    // No home folder: the entry cannot be registered either.
  }
}

// The same for everything below the data folder (profiles, their stores'
// markers, vaults, schema indexes, repositories), in the background: the
// walk grows with the folder, and start-up should not. Only files written
// before this run began are taken, so a save this run starts meanwhile keeps
// its temporary.
void remove_killed_saves_temporaries_below(const AppHandle& app, const std::filesystem::path& data_dir,
                                           std::filesystem::file_time_type run_began) {
  app.runtime().spawn_blocking([data_dir, run_began] {
    const std::size_t removed = core::remove_temporaries_below(
        data_dir,
        [](std::string_view name) { return core::is_temporary_file_name(name) || vault::is_vault_temporary_name(name); },
        run_began);
    if (removed > 0) core::log_line("setup", fmt::format("removed {} files of saves a stopped run left", removed));
  });
}

}  // namespace

std::function<void()> setup_app(const AppHandle& app, const std::filesystem::path& data_dir) {
  remove_killed_saves_temporaries();
  const std::filesystem::file_time_type run_began = std::filesystem::file_time_type::clock::now();
  auto profile_vault = std::make_shared<vault::Vault>();
  store::SharedStore current = open_profile_store(data_dir, *profile_vault);
  auto index_state = std::make_shared<schema_index::SchemaIndexState>(find_shipped_model_dir(resource_dir()));
  std::function<void()> background = [app, data_dir, run_began, index_state, profile_dir = current->dir()] {
    remove_killed_saves_temporaries_below(app, data_dir, run_began);
    // Detached: the user can work while the model is copied; the first load
    // prepares the cache itself if this has not finished.
    app.runtime().spawn_blocking(
        [index_state, profile_dir] { schema_index::prepare_model_cache_task(*index_state, profile_dir); });
  };
  auto sync = std::make_shared<SyncControl>();
  sync->timings = sync_timings_at_start();
  app.manage(std::make_unique<AppState>(AppState{.app = app,
                                                 .data_dir = data_dir,
                                                 .store = store::StoreHandle(data_dir, std::move(current)),
                                                 .vault = std::move(profile_vault),
                                                 .sync = std::move(sync),
                                                 .schema_index = schema_index::SchemaIndexHandle(index_state)}));
  try {
    platform::register_deep_link_scheme(shell::kDeepLinkScheme);
  } catch (const std::exception&) {
    // Registration is a convenience; the program works without it.
  }
  app.show_window();
  app.focus_window();
  return background;
}

}  // namespace quorvel::app
