#include "account/profile_activation.hpp"

#include <system_error>

#include "account/folder_copy.hpp"
#include "app/profile_in_use.hpp"
#include "store/local_store.hpp"
#include "vault/signed_in_user.hpp"
#include "vault/vault.hpp"

namespace quorvel::account {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSchemaReposFolder = "schema-repos";

// One file of the older layout, renamed into the folder, else copied.
void move_older_file(const fs::path& data_dir, const fs::path& user_dir, std::string_view name) {
  const fs::path source = data_dir / name;
  std::error_code exists_error;
  if (!fs::exists(source, exists_error)) return;
  std::error_code rename_error;
  fs::rename(source, user_dir / name, rename_error);
  if (!rename_error) return;
  std::error_code copy_error;
  fs::copy_file(source, user_dir / name, fs::copy_options::overwrite_existing, copy_error);
  if (copy_error) {
    throw core::AppError::store("migrate " + std::string(name) + ": " + rename_error.message() + " / " +
                                copy_error.message());
  }
  std::error_code ignored;
  fs::remove(source, ignored);
}

// The first account to sign in on a machine with the single-profile layout
// takes its store, vault and schema repositories.
void move_older_layout(const fs::path& data_dir, const fs::path& user_dir) {
  std::error_code error;
  fs::create_directories(user_dir, error);
  if (error) throw core::AppError::store("create user dir: " + error.message());
  // The store runs with a write-ahead log: rows an earlier run committed
  // may live only in "-wal" (beside its index "-shm") until a checkpoint,
  // so the three move together. The log goes first: a crash after it leaves
  // the store here, and the next sign-in moves the store to it.
  for (const std::string_view suffix : {"-wal", "-shm", ""}) {
    move_older_file(data_dir, user_dir, std::string(store::kStoreFileName) + std::string(suffix));
  }
  move_older_file(data_dir, user_dir, vault::kVaultFileName);
  const fs::path repos = data_dir / kSchemaReposFolder;
  if (!fs::is_directory(repos, error)) return;
  fs::rename(repos, user_dir / kSchemaReposFolder, error);
  if (!error) return;
  copy_dir_recursive(repos, user_dir / kSchemaReposFolder);
  fs::remove_all(repos, error);
}

}  // namespace

void activate_user_profile(app::AppState& state, std::string_view user_id) {
  const fs::path data_dir = state.store.root();
  const fs::path user_dir = vault::user_profile_dir(data_dir, user_id);
  std::error_code error;
  if (!fs::exists(user_dir / store::kStoreFileName, error)) move_older_layout(data_dir, user_dir);
  // The two steps that can fail come before anything in use changes.
  store::SharedStore user_store = store::open_store(user_dir);
  vault::write_active_user(data_dir, user_id);
  app::put_profile_in_use(state, std::move(user_store));
}

}  // namespace quorvel::account
