#pragma once
// Linux stand-ins for the desktop platform's known folders.

#include <filesystem>

namespace quorvel::platform {

inline constexpr const char* kAppIdentifier = "com.tamberworks.quorvel";

// $XDG_DATA_HOME/com.tamberworks.quorvel, or ~/.local/share/... when the
// variable is unset or not absolute. Throws std::runtime_error when neither
// XDG_DATA_HOME nor HOME gives a folder.
std::filesystem::path app_data_dir();

// $XDG_CONFIG_HOME/com.tamberworks.quorvel (default ~/.config/...), where the
// credential store keeps its entries outside the data folder.
std::filesystem::path app_config_dir();

// $XDG_CONFIG_HOME, or ~/.config when it is unset or not absolute: where
// other programs keep their settings (the roaming folder's stand-in).
// Throws std::runtime_error as app_data_dir.
std::filesystem::path roaming_config_root();

// The user's home folder. Throws std::runtime_error when HOME is unset.
std::filesystem::path home_dir();

}  // namespace quorvel::platform
