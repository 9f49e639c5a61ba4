#pragma once
// Deep links of the "quorvel" scheme handed to the running instance.

#include <mutex>
#include <string>
#include <vector>

#include "app/app_handle.hpp"

namespace quorvel::app::shell {

inline constexpr const char* kDeepLinkScheme = "quorvel";
inline constexpr const char* kDeepLinkEvent = "deep-link://new-url";

// The current deep link, as the front end reads it.
class DeepLinkState {
 public:
  void set_current(std::vector<std::string> urls);
  std::vector<std::string> current() const;

 private:
  mutable std::mutex mutex_;  // guards current_
  std::vector<std::string> current_;
};

// Handles a launch's argument list: when exactly one argument follows the
// program path and it is a URL of the configured scheme, it becomes the
// current deep link and "deep-link://new-url" is emitted with it. Anything
// else is ignored.
void deliver_deep_link_arguments(const AppHandle& app, DeepLinkState& state, const std::vector<std::string>& args);

// The lower-case scheme of `text` when it is a URL ("scheme:rest", no white
// space or control characters), else empty.
std::string url_scheme_of(std::string_view text);

}  // namespace quorvel::app::shell
