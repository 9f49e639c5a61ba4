#pragma once
// The local store of one profile: the SQLite file "quorvel.sqlite" in the
// profile folder behind one lock, the handle to the current profile's store,
// and opening with the schema and its migrations. The operations on the
// tables live in the other store modules.

#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/app_error.hpp"
#include "store/sqlite.hpp"

namespace quorvel::store {

inline constexpr std::string_view kStoreFileName = "quorvel.sqlite";
inline constexpr std::string_view kGuestFolderName = "guest";
inline constexpr int kSchemaVersion = 14;
inline constexpr std::string_view kPoisonedLockMessage = "poisoned lock: another task failed inside";

class LocalStore {
 public:
  LocalStore(std::filesystem::path dir, Database db) : dir_(std::move(dir)), db_(std::move(db)) {}
  LocalStore(const LocalStore&) = delete;
  LocalStore& operator=(const LocalStore&) = delete;

  // The profile folder.
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path file() const { return dir_ / kStoreFileName; }

  // Runs `work(Database&)` holding the connection lock for its whole run.
  // An AppError passes through; any other exception is a fault that leaves
  // the store unusable: later calls fail with the poisoned-lock error.
  template <typename Work>
  auto with_db(Work&& work) -> std::invoke_result_t<Work, Database&> {
    std::lock_guard lock(mutex_);
    if (poisoned_) throw core::AppError::store(std::string(kPoisonedLockMessage));
    try {
      return std::forward<Work>(work)(db_);
    } catch (const core::AppError&) {
      throw;
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

 private:
  std::filesystem::path dir_;
  std::mutex mutex_;  // guards db_ and poisoned_
  bool poisoned_ = false;
  Database db_;
};

using SharedStore = std::shared_ptr<LocalStore>;

// Creates the profile folder (0700) and the store file when absent, brings
// the schema to version 14 and returns the store. Each migration runs with
// its version bump in one transaction, so a failure leaves the file at the
// last finished version and the next opening repeats the failed step. A
// failed import of old business-rules files does not fail the opening: it is
// retried by the next one. Throws AppError (Store) with the system's or
// SQLite's text.
SharedStore open_store(const std::filesystem::path& profile_dir);

// The current profile's store; replaced when the profile changes. Operations
// that took the old store finish on it.
class StoreHandle {
 public:
  StoreHandle(std::filesystem::path root, SharedStore store);

  // The application data folder.
  const std::filesystem::path& root() const { return root_; }
  SharedStore current() const;
  void replace(SharedStore store);

 private:
  std::filesystem::path root_;
  std::unique_ptr<std::shared_mutex> active_lock_;  // guards active_
  SharedStore active_;
};

// Deletes "active-user.json" in `data_dir`; every error is ignored.
void remove_active_user_file(const std::filesystem::path& data_dir);

// True when `name` can be used as one folder name inside a profile folder:
// not empty, not "." or "..", no "/" "\" or NUL. Ids that arrive from
// outside are checked with it before they name a folder.
bool is_plain_folder_name(std::string_view name);

}  // namespace quorvel::store
