#include "schema_index/model_cache.hpp"

#include <mutex>
#include <string>
#include <system_error>

#include "core/app_error.hpp"

namespace quorvel::schema_index {
namespace {

namespace fs = std::filesystem;

// Keyed by the folder as the file system resolves it, so two spellings of
// one folder share a lock.
std::shared_ptr<std::mutex> cache_mutex(SchemaIndexState& state, const fs::path& cache_dir) {
  std::error_code ignored;
  fs::path key = fs::weakly_canonical(cache_dir, ignored);
  if (key.empty()) key = cache_dir.lexically_normal();
  return state.folder_locks->model_caches.mutex_for(key.string());
}

bool names_regular_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

[[noreturn]] void throw_system(const std::error_code& error) { throw core::AppError::store(error.message()); }

void remove_if_present(const fs::path& path) {
  std::error_code error;
  if (fs::symlink_status(path, error).type() == fs::file_type::not_found) return;
  fs::remove_all(path, error);  // a leftover that will not go is replaced below or reported by the rename
}

}  // namespace

fs::path model_cache_dir(const fs::path& profile_dir) { return profile_dir / kModelCacheFolderName; }

bool model_files_present(const fs::path& cache_dir) {
  return names_regular_file(cache_dir / kModelFolderName / kModelFileInFolder);
}

void copy_model_dir(const fs::path& source, const fs::path& target) {
  std::error_code error;
  fs::create_directories(target, error);
  if (error) throw_system(error);
  fs::directory_iterator entries(source, error);
  if (error) throw_system(error);
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) throw_system(error);
    const fs::directory_entry& entry = *entries;
    const fs::path destination = target / entry.path().filename();
    const bool is_link = entry.is_symlink(error);
    if (error) throw_system(error);
    const bool is_folder = entry.is_directory(error);
    if (error) throw_system(error);
    if (is_folder && !is_link) {
      copy_model_dir(entry.path(), destination);
      continue;
    }
    // A hub snapshot links its files into "blobs"; the copy holds the files.
    fs::copy_file(entry.path(), destination, fs::copy_options::overwrite_existing, error);
    if (error) throw_system(error);
  }
  if (error) throw_system(error);
}

bool prepare_model_cache(SchemaIndexState& state, const fs::path& cache_dir) {
  const std::shared_ptr<std::mutex> mutex = cache_mutex(state, cache_dir);
  std::lock_guard lock(*mutex);
  if (model_files_present(cache_dir)) return false;
  const std::optional<fs::path>& source = state.shipped_model_dir;
  if (!source || !names_regular_file(*source / kModelFileInFolder)) return false;

  const fs::path target = cache_dir / kModelFolderName;
  // Only one preparation of this folder runs at a time (the lock above), so
  // one fixed name serves, and a leftover of a crashed run is cleared here.
  const fs::path staging = cache_dir / ("." + std::string(kModelFolderName) + ".partial");
  remove_if_present(staging);
  try {
    copy_model_dir(*source, staging);
  } catch (const core::AppError&) {
    remove_if_present(staging);
    throw;
  }
  remove_if_present(target);
  std::error_code error;
  fs::rename(staging, target, error);
  if (error) {
    remove_if_present(staging);
    throw_system(error);
  }
  return model_files_present(cache_dir);
}

void prepare_model_cache_task(SchemaIndexState& state, const fs::path& profile_dir) noexcept {
  try {
    prepare_model_cache(state, model_cache_dir(profile_dir));
  } catch (...) {
    // The loader prepares again before it loads; a failure here only means
    // the first use does the copying.
  }
}

}  // namespace quorvel::schema_index
