#pragma once
// The line protocol of the headless shell, one JSON object per line.
//
//   in:  {"id":1,"cmd":"ping","args":{}}         a call ("bytes":"<base64>" in
//                                                place of "args" is a raw payload)
//        {"window":"close-requested"}            a window request
//   out: {"id":1,"ok":<result>} | {"id":1,"err":"<text>"}
//        {"channel":N,"message":<json>}
//        {"event":"name","payload":<json>}

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <variant>

namespace quorvel::app::shell {

using Json = nlohmann::ordered_json;

struct IncomingCall {
  std::string id_json{};  // the call's id as JSON text, echoed in the answer
  std::string command{};
  std::shared_ptr<const Json> payload{};  // null for a raw byte payload
};

struct WindowRequest {
  std::string request{};  // "close-requested"
};

// A line that is not a message; `id_json` is the id when one could be read,
// else "null".
struct InvalidLine {
  std::string id_json = "null";
  std::string error{};
};

using IncomingMessage = std::variant<IncomingCall, WindowRequest, InvalidLine>;

IncomingMessage parse_incoming_line(std::string_view line);

// An answer is its head, the value's JSON and a closing "}".
std::string answer_head(std::string_view id_json, bool ok);
std::string answer_line(std::string_view id_json, bool ok, std::string_view json);
std::string channel_line(std::uint32_t channel, std::string_view message_json);
std::string event_line(std::string_view name, std::string_view payload_json);

}  // namespace quorvel::app::shell
