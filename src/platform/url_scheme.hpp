#pragma once
// Registration of the deep-link URL scheme with the desktop: a .desktop
// entry that hands "quorvel:" URLs to this executable.

#include <filesystem>
#include <string_view>

namespace quorvel::platform {

// This executable's full path. Throws std::runtime_error when it cannot be found.
std::filesystem::path current_executable();

// Writes (or rewrites with the same content) the entry
// $XDG_DATA_HOME/applications/com.tamberworks.quorvel-<scheme>.desktop.
// Throws std::runtime_error or std::system_error naming the failed step.
void register_deep_link_scheme(std::string_view scheme);

// The entry's path for `scheme`.
std::filesystem::path deep_link_entry_path(std::string_view scheme);

}  // namespace quorvel::platform
