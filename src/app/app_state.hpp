#pragma once
// The one managed state object given to every command. Areas add their
// shared parts here as they are built; setup creates it once.

#include <filesystem>
#include <memory>

#include "ai/request_registry.hpp"
#include "app/app_handle.hpp"
#include "db/provider/live_connection.hpp"
#include "store/local_store.hpp"

namespace quorvel::app {

struct AppState {
  AppHandle app;
  // The application data folder (not a profile folder); never changes.
  std::filesystem::path data_dir{};
  // The current profile's local store; replaced when the profile changes.
  store::StoreHandle store;
  // The open database connections by connection id.
  std::shared_ptr<db::LiveConnectionRegistry> connections = std::make_shared<db::LiveConnectionRegistry>();
  // Running assistant requests and queries by request id, for cancelling.
  std::shared_ptr<ai::AiRequestRegistry> ai_requests = std::make_shared<ai::AiRequestRegistry>();
  std::shared_ptr<ai::AiRequestRegistry> query_requests = std::make_shared<ai::AiRequestRegistry>();
};

}  // namespace quorvel::app
