/*
 * Loads, caches and saves the index file of a connection, and hands out the locks around that
 * work. Reads go through read_index, which serves a cached index while the file's stamp still
 * matches and otherwise parses the file and classifies what it found. The plain load only reports
 * damage, while the load for writers also repairs it or moves the file aside, and therefore asks
 * for the writer lock. Saves replace the file by renaming a finished temporary one and drop the
 * cache entry. The caches have mutexes of their own, separate from the per-folder writer lock.
 */
#include "schema_index/index_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <system_error>
#include <unordered_map>

#include "core/app_error.hpp"
#include "core/atomic_file.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8_check.hpp"
#include "schema_index/index_json.hpp"
#include "schema_index/index_paths.hpp"

namespace quorvel::schema_index {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kIndexFile = "index.json";
constexpr std::string_view kLogTag = "schema-rag";

std::shared_ptr<std::mutex> writer_mutex(SchemaIndexState& state, const fs::path& profile_dir,
                                         std::string_view connection_id) {
  // Normalized so that different spellings of one folder, such as "/p/./a" and "/p/a" for the
  // profile, share one mutex; two mutexes would let two writers in at once.
  const std::string folder = schema_rag_dir(profile_dir, connection_id).lexically_normal().string();
  return state.folder_locks->index_writers.mutex_for(folder);
}

// Built from the profile path as given. Two spellings of one folder get separate entries, each
// checked against the file's stamp on reading.
std::string cache_key(const fs::path& profile_dir, std::string_view connection_id) {
  return profile_dir.string() + "::" + std::string(connection_id);
}

std::optional<IndexFileStamp> stamp_of(const fs::path& path, int& error) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    error = errno;
    return std::nullopt;
  }
  // The inode backs up the times: a save renames a new file into place while the old one still
  // exists, so the number differs even if two saves get the same modification time.
  return IndexFileStamp{info.st_mtim.tv_sec, info.st_mtim.tv_nsec, static_cast<std::uint64_t>(info.st_ino)};
}

std::string read_whole_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw core::AppError::store(std::strerror(errno));
  std::string text;
  struct stat info {};
  // The size only sets the reserve; the loop below reads until end of file, so a wrong or failed
  // size costs no data.
  if (::fstat(fd, &info) == 0 && info.st_size > 0) text.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[1 << 16];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept because close may overwrite errno before the message is built.
      const int saved = errno;
      ::close(fd);
      throw core::AppError::store(std::strerror(saved));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!core::is_valid_utf8(text)) throw core::AppError::store("stream did not contain valid UTF-8");
  return text;
}

bool only_json_blanks(std::string_view text) {
  return text.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

// What a read of "index.json" found. A read changes no file: what to do
// about damage is the caller's choice.
enum class IndexFileState { kMissing, kUsable, kUnreadable, kTrailingData };

struct IndexRead {
  IndexFileState state = IndexFileState::kMissing;
  SharedIndex index{};   // kUsable and kTrailingData (the complete index before the rest)
  std::string reason{};  // kUnreadable
};

IndexRead read_index(SchemaIndexState& state, const fs::path& profile_dir, std::string_view connection_id) {
  const fs::path file = schema_rag_dir(profile_dir, connection_id) / kIndexFile;
  const std::string key = cache_key(profile_dir, connection_id);
  int error = 0;
  // Taken before the content is read. If the file is replaced in between, newer content is cached
  // under the older stamp, and the next read sees a mismatch and parses again. A stamp taken
  // afterwards could keep old content looking current.
  const std::optional<IndexFileStamp> modified = stamp_of(file, error);
  if (!modified) {
    evict_index_cache_entry(state, profile_dir, connection_id);
    return {};
  }
  {
    IndexCache& cache = state.index_cache;
    std::lock_guard lock(cache.mutex);
    const auto found = cache.entries.find(key);
    if (found != cache.entries.end() && found->second.modified == *modified) {
      return IndexRead{.state = IndexFileState::kUsable, .index = found->second.index};
    }
  }
  // Evicts as well, so an index parsed from an earlier file does not outlive the file's becoming
  // unreadable.
  const auto unreadable = [&](std::string reason) {
    evict_index_cache_entry(state, profile_dir, connection_id);
    return IndexRead{.state = IndexFileState::kUnreadable, .reason = std::move(reason)};
  };
  // A failed open or read, or invalid UTF-8, throws AppError from here instead of giving
  // kUnreadable. Only blank text and failed JSON parsing lead to the file being set aside by a
  // writer.
  const std::string text = read_whole_file(file);
  if (only_json_blanks(text)) return unreadable("empty file");
  SchemaRagIndex index;
  std::size_t end = 0;
  try {
    index = read_index_value(text, end);
  } catch (const core::JsonReadError& failure) {
    return unreadable(failure.what());
  }
  // White space after the index is accepted, so a final newline is still kUsable; one extra "}"
  // makes it kTrailingData.
  if (!core::trim_unicode_white_space(std::string_view(text).substr(end)).empty()) {
    // Not cached, so that the next writer's read still sees the rest. The
    // index names its own folder when saved.
    index.connection_id = std::string(connection_id);
    return IndexRead{.state = IndexFileState::kTrailingData,
                     .index = std::make_shared<SchemaRagIndex>(std::move(index))};
  }
  auto shared = std::make_shared<SchemaRagIndex>(std::move(index));
  IndexCache& cache = state.index_cache;
  std::lock_guard lock(cache.mutex);
  // Replaces the whole entry, so a companion made for the previous index goes with it.
  cache.entries.insert_or_assign(key, IndexCacheEntry{shared, *modified});
  return IndexRead{.state = IndexFileState::kUsable, .index = std::move(shared)};
}

void write_all(int fd, std::string_view content) {
  std::size_t written = 0;
  // write may take only part of the content: if 4096 of 10000 bytes go out, the next call starts
  // at 4096 with 5904 left. An interrupted call is repeated from the same place.
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "write");
    }
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace

// Leaves a damaged file alone because no writer lock is held here. The result is null for a
// missing or unreadable file.
SharedIndex load_schema_index(SchemaIndexState& state, const fs::path& profile_dir, std::string_view connection_id) {
  IndexRead read = read_index(state, profile_dir, connection_id);
  if (read.state == IndexFileState::kUnreadable) {
    core::log_line(kLogTag, fmt::format("{}: index.json unreadable ({}); left for the next writer", connection_id,
                                        read.reason));
  } else if (read.state == IndexFileState::kTrailingData) {
    core::log_line(kLogTag, fmt::format("{}: index.json has trailing data after a complete index; read without it",
                                        connection_id));
  }
  return std::move(read.index);
}

// The lock parameter is not used; it makes the caller show that it holds the writer lock, since
// this load may rename or rewrite the file.
SharedIndex load_schema_index_to_write(SchemaIndexState& state, const fs::path& profile_dir,
                                       std::string_view connection_id, const IndexWriterLock& /*held*/) {
  IndexRead read = read_index(state, profile_dir, connection_id);
  if (read.state == IndexFileState::kUnreadable) {
    core::log_line(kLogTag, fmt::format("{}: index.json unreadable ({}); set aside, will rebuild", connection_id,
                                        read.reason));
    const fs::path file = schema_rag_dir(profile_dir, connection_id) / kIndexFile;
    std::error_code ignored;
    // A failed rename is ignored: the caller gets null either way, and a later save replaces
    // whatever still has the name.
    fs::rename(file, fs::path(file).concat(".corrupt"), ignored);
  } else if (read.state == IndexFileState::kTrailingData) {
    core::log_line(kLogTag, fmt::format("{}: index.json had trailing data after a complete index; repaired",
                                        connection_id));
    // Writes back only the complete index, which drops the trailing data. A failed save throws, so
    // the caller then gets no index.
    save_schema_index(state, profile_dir, *read.index);
  }
  return std::move(read.index);
}

SchemaRagIndex take_or_clone_schema_index(SharedIndex index) {
  // The cache holds a reference to what it returned, so a cached index is
  // always copied and stays as other holders saw it. Every index is made
  // non-const (make_shared<SchemaRagIndex>), so moving out of the last
  // holder is sound once the other holders' last reads are ordered before
  // the move. use_count() is a relaxed load and orders nothing; a weak
  // reference's lock is an acquiring read-modify-write of the same count,
  // so it comes after every earlier holder's releasing decrement (fences
  // would do too, but ThreadSanitizer does not see them).
  if (index.use_count() == 1) {
    const std::weak_ptr<const SchemaRagIndex> handed_over = index;
    // The index parameter is one holder and the temporary from lock() the second, so 2 means
    // nobody else; a further holder would make it 3.
    const bool still_alone = handed_over.lock().use_count() == 2;
    if (still_alone) return std::move(const_cast<SchemaRagIndex&>(*index));
  }
  return *index;
}

// Writes to a temporary file, syncs it and renames it over the old one, so readers find either the
// old index or the new one, never half of one. The folder comes from the index's own
// connection_id, which must therefore be set and acceptable. Failures up to the rename throw
// AppError and leave the old file in place.
void save_schema_index(SchemaIndexState& state, const fs::path& profile_dir, const SchemaRagIndex& index) {
  const fs::path folder = schema_rag_dir(profile_dir, index.connection_id);
  std::error_code created;
  fs::create_directories(folder, created);
  if (created) throw core::AppError::store(created.message());
  // A name of its own for every save: two profiles' states may save into
  // one folder at once (a task of the previous profile finishing after a
  // switch).
  const fs::path temporary = core::new_temporary_path(folder / kIndexFile);
  // Built before the file is opened, so an exception while writing the text leaves no descriptor
  // open.
  const std::string text = write_index_text(index);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw core::AppError::store(std::strerror(errno));
  try {
    write_all(fd, text);
    // Must come before the rename: otherwise a crash could leave the final name pointing at
    // content that never reached the disk.
    if (::fsync(fd) != 0) throw std::system_error(errno, std::generic_category(), "fsync");
    if (::rename(temporary.c_str(), (folder / kIndexFile).c_str()) != 0) {
      throw std::system_error(errno, std::generic_category(), "rename");
    }
  } catch (const std::system_error& failure) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw core::AppError::store(failure.code().message());
  }
  ::close(fd);
  // Make the rename itself durable; a failure here leaves a complete file.
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  // The cached index describes the replaced file; dropping it now also frees its memory, unless
  // someone still holds it.
  evict_index_cache_entry(state, profile_dir, index.connection_id);
}

// Needs the writer lock held by the caller: a save by someone else between this save and the stamp
// would cache this index under the other file's stamp.
void save_schema_index_and_cache(SchemaIndexState& state, const fs::path& profile_dir, SchemaRagIndex index) {
  save_schema_index(state, profile_dir, index);
  int error = 0;
  const std::optional<IndexFileStamp> modified =
      stamp_of(schema_rag_dir(profile_dir, index.connection_id) / kIndexFile, error);
  // The save has already succeeded; without a stamp the index is just not cached, and the next
  // load reads the file.
  if (!modified) return;
  // Computed before the index is moved from, because the key needs its connection_id.
  const std::string key = cache_key(profile_dir, index.connection_id);
  auto shared = std::make_shared<SchemaRagIndex>(std::move(index));
  IndexCache& cache = state.index_cache;
  std::lock_guard lock(cache.mutex);
  cache.entries.insert_or_assign(key, IndexCacheEntry{std::move(shared), *modified});
}

// Gives the object kept beside a cached index, making it on first request. It runs make under the
// cache lock, so make must not call the functions here that take that lock.
std::shared_ptr<void> index_companion(SchemaIndexState& state, const fs::path& profile_dir,
                                      std::string_view connection_id, const SharedIndex& index,
                                      const std::function<std::shared_ptr<void>()>& make) {
  IndexCache& cache = state.index_cache;
  std::lock_guard lock(cache.mutex);
  const auto found = cache.entries.find(cache_key(profile_dir, connection_id));
  // Compares pointers, not contents: a caller with an older index gets null rather than a
  // companion belonging to its successor.
  if (found == cache.entries.end() || !index || found->second.index != index) return nullptr;
  if (!found->second.companion) found->second.companion = make();
  return found->second.companion;
}

void evict_index_cache_entry(SchemaIndexState& state, const fs::path& profile_dir, std::string_view connection_id) {
  // Declared before the lock guard because locals are destroyed in reverse order; freeing a large
  // index would otherwise keep other users of the cache waiting.
  SharedIndex released;  // dropped after the lock, never under it
  IndexCache& cache = state.index_cache;
  std::lock_guard lock(cache.mutex);
  const auto found = cache.entries.find(cache_key(profile_dir, connection_id));
  if (found == cache.entries.end()) return;
  released = std::move(found->second.index);
  cache.entries.erase(found);
}

void evict_retrieval_cache_for_connection(SchemaIndexState& state, std::string_view connection_id) {
  // The separator keeps ids apart: the prefix "db|" does not match keys that start with "db2|".
  const std::string prefix = std::string(connection_id) + "|";
  RetrievalCache& cache = state.retrieval_cache;
  std::lock_guard lock(cache.mutex);
  // Keys with one prefix are adjacent in the sorted map, so the loop starts at the first and stops
  // at the first key without it. erase returns the next valid iterator.
  for (auto it = cache.entries.lower_bound(prefix); it != cache.entries.end() && it->first.starts_with(prefix);) {
    it = cache.entries.erase(it);
  }
}

RetrievalCacheGuard lock_retrieval_cache(SchemaIndexState& state) {
  RetrievalCache& cache = state.retrieval_cache;
  // The entries are handed out by reference with the lock, so they may be used only while the
  // guard lives.
  return RetrievalCacheGuard{std::unique_lock(cache.mutex), cache.entries};
}

IndexWriterLock lock_index_writer(SchemaIndexState& state, const fs::path& profile_dir,
                                  std::string_view connection_id) {
  std::shared_ptr<std::mutex> mutex = writer_mutex(state, profile_dir, connection_id);
  std::unique_lock lock(*mutex);
  // The guard carries the shared pointer to keep the mutex alive while it is locked. Moving that
  // pointer does not move the mutex, so the lock stays valid.
  return IndexWriterLock{std::move(mutex), std::move(lock)};
}

std::optional<IndexWriterLock> try_lock_index_writer(SchemaIndexState& state, const fs::path& profile_dir,
                                                     std::string_view connection_id) {
  std::shared_ptr<std::mutex> mutex = writer_mutex(state, profile_dir, connection_id);
  std::unique_lock lock(*mutex, std::try_to_lock);
  // Nothing is returned when another holder has the lock; the caller goes on without it instead of
  // waiting.
  if (!lock.owns_lock()) return std::nullopt;
  return IndexWriterLock{std::move(mutex), std::move(lock)};
}

SharedIndex take_schema_index_to_write(SchemaIndexState& state, const fs::path& profile_dir,
                                       std::string_view connection_id, const IndexWriterLock& writer) {
  SharedIndex stored = load_schema_index_to_write(state, profile_dir, connection_id, writer);
  // Removes the cache's own reference, so a count of 2 falls to 1 and take_or_clone_schema_index
  // can move the index instead of copying it.
  evict_index_cache_entry(state, profile_dir, connection_id);
  return stored;
}

}  // namespace quorvel::schema_index
