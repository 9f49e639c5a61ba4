#pragma once
// Folders that hold secrets: created owner-only (0700) so no other local user
// can list or open what is inside.

#include <filesystem>

namespace quorvel::core {

// Creates `folder` and every missing folder above it with mode 0700; folders
// that already exist keep their mode. Throws std::system_error naming the
// folder that could not be created.
void create_private_folders(const std::filesystem::path& folder);

}  // namespace quorvel::core
