#pragma once
// Files that are replaced whole: written to a temporary file in the same
// folder, flushed to disk, then renamed over the old one, so a crash leaves
// either the old or the new content, never a mix.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::core {

enum class FileAccess {
  kShared,   // 0644
  kPrivate,  // 0600: secrets and tokens; the temporary file is 0600 from creation
};

// Replaces `path` with `content`. Throws std::system_error naming the step
// that failed; on failure the old file is untouched and no temporary file is
// left behind.
void write_file_atomically(const std::filesystem::path& path, std::string_view content,
                           FileAccess access = FileAccess::kShared);

// Removes the temporary files that `write_file_atomically` left beside `path`
// when the process was killed between creating one and renaming it
// (".<name>.<uuid>.tmp"); every other file stays. Only for a file that
// nothing writes meanwhile (at start-up). Never throws.
void remove_stale_temporaries(const std::filesystem::path& path);

// A new name for a temporary file beside `path`, of the shape
// `write_file_atomically` uses (".<name>.<uuid>.tmp"), for writers that
// create and rename the file themselves; `remove_temporaries_below` finds it.
std::filesystem::path new_temporary_path(const std::filesystem::path& path);

// Whether `name` is a file name of that shape, whatever the file it stood for.
bool is_temporary_file_name(std::string_view name);

// Removes every regular file below `folder` (links are not followed) whose
// name `is_temporary` accepts and that was last written before
// `written_before`, so that the temporaries of writes this run begins after
// that time are never touched. Returns how many it removed. Never throws.
std::size_t remove_temporaries_below(const std::filesystem::path& folder,
                                     const std::function<bool(std::string_view)>& is_temporary,
                                     std::filesystem::file_time_type written_before);

// Puts the finished, closed file `written` in place of `target`: flushes its
// content to disk, renames it over `target` and flushes the folder, so that a
// crash leaves either the old file or the whole new one, never a renamed
// file whose blocks were not written yet. Throws std::system_error naming
// the step; on failure `written` stays where it was.
void move_into_place_durably(const std::filesystem::path& written, const std::filesystem::path& target);

// The whole content of `path`, or none when it does not exist. Throws
// std::system_error on any other failure.
std::optional<std::string> read_file_if_exists(const std::filesystem::path& path);

// Moves an unreadable file aside as "<name>.corrupt" (replacing an older one)
// so that it is treated as absent and kept for inspection. Never throws.
void set_aside_corrupt(const std::filesystem::path& path);

}  // namespace quorvel::core
