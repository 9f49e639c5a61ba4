#include "app/setup.hpp"

#include <stdexcept>

#include "app/app_state.hpp"
#include "app/shell/deep_link.hpp"
#include "app/shipped_model.hpp"
#include "platform/url_scheme.hpp"
#include "store/local_store.hpp"

namespace quorvel::app {
namespace {

store::SharedStore open_or_stop(const std::filesystem::path& profile_dir, std::string_view message) {
  try {
    return store::open_store(profile_dir);
  } catch (const AppError& error) {
    throw std::runtime_error(std::string(message) + ": " + error.what());
  }
}

}  // namespace

void setup_app(const AppHandle& app, const std::filesystem::path& data_dir) {
  store::SharedStore current = open_or_stop(data_dir / store::kGuestFolderName, "Failed to open guest store");
  record_shipped_model_dir(resource_dir());
  app.manage(std::make_unique<AppState>(
      AppState{.app = app, .data_dir = data_dir, .store = store::StoreHandle(data_dir, std::move(current))}));
  try {
    platform::register_deep_link_scheme(shell::kDeepLinkScheme);
  } catch (const std::exception&) {
    // Registration is a convenience; the program works without it.
  }
  app.show_window();
  app.focus_window();
}

}  // namespace quorvel::app
