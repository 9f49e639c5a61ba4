#pragma once
// A progress channel named by a command argument ("__CHANNEL__:N"): the
// handler sends JSON messages on it while it runs.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "app/app_handle.hpp"

namespace quorvel::app {

// A channel's sending side that a thread may keep after its command has
// answered, and after the shell has ended: it owns what it reaches, and its
// sends after the shell's end are dropped.
class OwnedChannel {
 public:
  OwnedChannel(std::shared_ptr<FrontEndGate> gate, std::uint32_t id) : gate_(std::move(gate)), id_(id) {}
  // Sends one message; false when the shell has ended. Thread-safe.
  bool send(std::string_view message_json) const { return gate_->send_channel_message(id_, message_json); }

 private:
  std::shared_ptr<FrontEndGate> gate_;
  std::uint32_t id_;
};

class Channel {
 public:
  Channel(AppHandle app, std::uint32_t id) : app_(app), id_(id) {}

  // Sends one message; `message_json` is compact JSON text. Thread-safe.
  void send(std::string_view message_json) const { app_.send_channel_message(id_, message_json); }
  std::uint32_t id() const { return id_; }
  OwnedChannel owned() const { return OwnedChannel(app_.front_end_gate(), id_); }

 private:
  AppHandle app_;
  std::uint32_t id_;
};

// The channel number of "__CHANNEL__:N", or none for any other text.
std::optional<std::uint32_t> parse_channel_reference(std::string_view text);

}  // namespace quorvel::app
