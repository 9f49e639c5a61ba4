#pragma once
// A progress channel named by a command argument ("__CHANNEL__:N"): the
// handler sends JSON messages on it while it runs.

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/app_handle.hpp"

namespace quorvel::app {

class Channel {
 public:
  Channel(AppHandle app, std::uint32_t id) : app_(app), id_(id) {}

  // Sends one message; `message_json` is compact JSON text. Thread-safe.
  void send(std::string_view message_json) const { app_.send_channel_message(id_, message_json); }
  std::uint32_t id() const { return id_; }

 private:
  AppHandle app_;
  std::uint32_t id_;
};

// The channel number of "__CHANNEL__:N", or none for any other text.
std::optional<std::uint32_t> parse_channel_reference(std::string_view text);

}  // namespace quorvel::app
