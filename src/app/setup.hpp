#pragma once
// The setup sequence: runs once on the main thread when the shell is ready,
// builds the one AppState and hands it to the application.

#include <filesystem>

#include "app/app_handle.hpp"

namespace quorvel::app {

// Builds and manages the AppState for `data_dir` (which exists), registers
// the deep-link scheme and brings the main window forward. Failures that
// must stop start-up throw std::runtime_error with the start-up message.
void setup_app(const AppHandle& app, const std::filesystem::path& data_dir);

}  // namespace quorvel::app
