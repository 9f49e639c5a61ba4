#pragma once
// Paths the user names for a file to read or to write over: anything but a
// regular file (once links are followed) is refused before it is opened. A
// folder would otherwise fail late with an odd text, a named pipe would hold
// the call until some writer appears, and a device such as /dev/zero never
// ends.

#include <filesystem>
#include <optional>
#include <string>

namespace quorvel::core {

// "{path} is a folder, not a regular file" (or a named pipe, a socket, a
// character device, a block device) when `path` exists and is not a regular
// file after following links; none when it is one, or when it cannot be
// looked at, since the open that follows reports that in the system's words.
std::optional<std::string> not_regular_file_refusal(const std::filesystem::path& path);

}  // namespace quorvel::core
