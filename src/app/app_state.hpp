#pragma once
// The one managed state object given to every command. Areas add their
// shared parts here as they are built; setup creates it once.

#include <filesystem>

#include "app/app_handle.hpp"
#include "store/local_store.hpp"

namespace quorvel::app {

struct AppState {
  AppHandle app;
  // The application data folder (not a profile folder); never changes.
  std::filesystem::path data_dir{};
  // The current profile's local store; replaced when the profile changes.
  store::StoreHandle store;
};

}  // namespace quorvel::app
