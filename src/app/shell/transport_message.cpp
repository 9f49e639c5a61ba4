#include "app/shell/transport_message.hpp"

#include <fmt/format.h>

#include <optional>

#include "core/base64.hpp"
#include "core/json.hpp"
#include "core/json_text.hpp"

namespace quorvel::app::shell {

namespace {

// The id of a call as JSON text, when `message` has a usable one.
std::optional<std::string> id_json_of(const core::Json& message) {
  if (!message.is_object()) return std::nullopt;
  const core::Json* id = core::find_member(message, "id");
  if (id == nullptr || !(id->is_number_integer() || id->is_number_unsigned() || id->is_string())) return std::nullopt;
  return id->dump();
}

}  // namespace

IncomingMessage parse_incoming_line(std::string_view line) {
  core::Json message;
  try {
    // A JavaScript front end may send half of a surrogate pair (a string cut
    // inside an emoji); its own reader takes that as U+FFFD, and so do we,
    // rather than leave the call without an answer.
    message = core::parse_json(core::replace_lone_surrogate_escapes(line));
  } catch (const core::JsonPartlyReadError& error) {
    // Answered under its id when that was read before the fault.
    return InvalidLine{.id_json = id_json_of(error.read_so_far()).value_or("null"),
                       .error = fmt::format("invalid IPC message: {}", error.what())};
  } catch (const core::JsonReadError& error) {
    return InvalidLine{.error = fmt::format("invalid IPC message: {}", error.what())};
  }
  if (!message.is_object()) {
    return InvalidLine{.error = "invalid IPC message: expected a JSON object with \"id\" and \"cmd\""};
  }
  if (const core::Json* window = core::find_member(message, "window")) {
    if (window->is_string()) return WindowRequest{.request = window->get<std::string>()};
    return InvalidLine{.error = "invalid IPC message: \"window\" must be a string"};
  }
  const std::optional<std::string> id_json_or_none = id_json_of(message);
  if (!id_json_or_none) return InvalidLine{.error = "invalid IPC message: \"id\" must be an integer or a string"};
  const std::string& id_json = *id_json_or_none;
  const core::Json* command = core::find_member(message, "cmd");
  if (command == nullptr || !command->is_string()) {
    return InvalidLine{.id_json = id_json, .error = "invalid IPC message: \"cmd\" must be a string"};
  }
  IncomingCall call{.id_json = id_json, .command = command->get<std::string>()};
  if (const core::Json* bytes = core::find_member(message, "bytes")) {
    if (!bytes->is_string() || !core::base64_decode(bytes->get<std::string>())) {
      return InvalidLine{.id_json = id_json, .error = "invalid IPC message: \"bytes\" must be base64 text"};
    }
    return call;
  }
  const core::Json* args = core::find_member(message, "args");
  call.payload = std::make_shared<const core::Json>(args == nullptr ? core::Json::object() : *args);
  return call;
}

std::string answer_head(std::string_view id_json, bool ok) {
  return fmt::format("{{\"id\":{},\"{}\":", id_json, ok ? "ok" : "err");
}

std::string answer_line(std::string_view id_json, bool ok, std::string_view json) {
  std::string line = answer_head(id_json, ok);
  line.append(json);
  line.push_back('}');
  return line;
}

std::string channel_line(std::uint32_t channel, std::string_view message_json) {
  return fmt::format("{{\"channel\":{},\"message\":{}}}", channel, message_json);
}

std::string event_line(std::string_view name, std::string_view payload_json) {
  return fmt::format("{{\"event\":{},\"payload\":{}}}", core::json_string(name), payload_json);
}

}  // namespace quorvel::app::shell
