#pragma once
// The setup sequence: runs once on the main thread when the shell is ready,
// builds the one AppState and hands it to the application.

#include <filesystem>
#include <functional>

#include "app/app_handle.hpp"

namespace quorvel::app {

// Builds and manages the AppState for `data_dir` (which exists), registers
// the deep-link scheme and brings the main window forward. Failures that
// must stop start-up throw std::runtime_error with the start-up message.
// Returns what start-up hands to the blocking pool (removing the files of
// saves a stopped run left, copying the shipped model into the profile),
// for the caller to start once the first calls are answered: their threads
// would otherwise be started, and run, during the first answer.
[[nodiscard]] std::function<void()> setup_app(const AppHandle& app, const std::filesystem::path& data_dir);

}  // namespace quorvel::app
