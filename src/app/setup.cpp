#include "app/setup.hpp"

#include "app/app_state.hpp"
#include "app/shell/deep_link.hpp"
#include "platform/url_scheme.hpp"

namespace quorvel::app {

void setup_app(const AppHandle& app, const std::filesystem::path& data_dir) {
  app.manage(std::make_unique<AppState>(AppState{.app = app, .data_dir = data_dir}));
  try {
    platform::register_deep_link_scheme(shell::kDeepLinkScheme);
  } catch (const std::exception&) {
    // Registration is a convenience; the program works without it.
  }
  app.show_window();
  app.focus_window();
}

}  // namespace quorvel::app
