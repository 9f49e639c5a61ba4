/*
 * Picks a deep link out of a launch's arguments, keeps it as the current one under a mutex and
 * announces it to the front end as an event.
 */
#include "app/shell/deep_link.hpp"

#include <cctype>

#include "core/ascii_text.hpp"
#include "core/json.hpp"

namespace quorvel::app::shell {

void DeepLinkState::set_current(std::vector<std::string> urls) {
  std::lock_guard lock(mutex_);
  current_ = std::move(urls);
}

std::vector<std::string> DeepLinkState::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

std::string url_scheme_of(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    const auto ch = static_cast<unsigned char>(text[i]);
    // Only a letter may come first: "Quorvel:x" gives "quorvel", while "1a:x" gives an empty
    // result.
    const bool allowed = std::isalpha(ch) || (i > 0 && (std::isdigit(ch) || ch == '+' || ch == '-' || ch == '.'));
    if (!allowed) return {};
    scheme.push_back(core::ascii_lower(static_cast<char>(ch)));
  }
  for (const char ch : text.substr(colon + 1)) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte <= 0x20 || byte == 0x7F) return {};
  }
  return scheme;
}

void deliver_deep_link_arguments(const AppHandle& app, DeepLinkState& state, const std::vector<std::string>& args) {
  if (args.size() != 2) return;
  const std::string& url = args[1];
  if (url_scheme_of(url) != kDeepLinkScheme) return;
  std::vector<std::string> urls{url};
  // Stored before the event goes out, so a listener that asks for the current link on hearing it
  // finds this one.
  state.set_current(urls);
  app.emit_event(kDeepLinkEvent, core::to_json_text(urls));
}

}  // namespace quorvel::app::shell
