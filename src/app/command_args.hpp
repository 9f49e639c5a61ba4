#pragma once
// Declaring commands: a handler plus the arguments it takes, in order.
//
//   table.add(sync_command("delete_project", &delete_project_command,
//                          args::handle(), args::state(), args::named<std::string>("id")));
//
// Arguments are read in declared order; the first that fails ends the call
// with the dispatcher's exact message and the handler is not called. The
// handler's result is written as compact JSON (void answers null).
// Include only in command registration files: it brings in the JSON library.

#include <fmt/format.h>

#include <tuple>
#include <type_traits>

#include "app/app_state.hpp"
#include "app/channel.hpp"
#include "app/dispatcher.hpp"
#include "core/json.hpp"

namespace quorvel::app::args {

inline std::string wrap_argument_message(std::string_view key, std::string_view command, std::string_view inner) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, inner);
}

struct State {
  AppState& read(const Invocation& invocation) const {
    AppState* state = invocation.app.try_app_state();
    if (state == nullptr) {
      throw ArgumentError(fmt::format(
          "state not managed for field `state` on command `{}`. You must call `.manage()` before using this command",
          invocation.command));
    }
    return *state;
  }
};

struct Handle {
  AppHandle read(const Invocation& invocation) const { return invocation.app; }
};

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

template <typename T>
struct Named {
  std::string_view key{};

  T read(const Invocation& invocation) const {
    if (invocation.payload == nullptr) {
      throw ArgumentError(wrap_argument_message(
          key, invocation.command,
          fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                      invocation.command, key)));
    }
    const core::Json* value = core::find_member(*invocation.payload, key);
    if constexpr (is_optional<T>::value) {
      if (value == nullptr || value->is_null()) return std::nullopt;
    }
    if (value == nullptr) {
      throw ArgumentError(wrap_argument_message(
          key, invocation.command, fmt::format("command {} missing required key {}", invocation.command, key)));
    }
    try {
      return core::read_json_value<T>(*value);
    } catch (const core::JsonReadError& error) {
      throw ArgumentError(wrap_argument_message(key, invocation.command, error.what()));
    }
  }
};

struct ChannelArg {
  std::string_view key{};

  Channel read(const Invocation& invocation) const {
    const std::string text = Named<std::string>{key}.read(invocation);
    const auto id = parse_channel_reference(text);
    if (!id) {
      throw ArgumentError(fmt::format("invalid channel value `{}`, expected a string in the `__CHANNEL__:ID` format",
                                      text));
    }
    return Channel(invocation.app, *id);
  }
};

inline State state() { return {}; }
inline Handle handle() { return {}; }
template <typename T>
Named<T> named(std::string_view key) {
  return Named<T>{key};
}
inline ChannelArg channel(std::string_view key = "onEvent") { return ChannelArg{key}; }

// A call registered under its request id when it came (see
// registered_at_dispatch): the registry is held with the guard, which
// unregisters it once the call's answer is ready.
struct DispatchedRequest {
  DispatchedRequest(std::shared_ptr<ai::AiRequestRegistry> from, std::optional<std::string> id)
      : registry(std::move(from)), guard(*registry, std::move(id)) {}
  std::shared_ptr<ai::AiRequestRegistry> registry;
  ai::RequestGuard guard;
};

// The handler's view of that registration: its guard, whose token a cancel
// of the call's request id fires, even while the call waited in the queue.
struct AdmittedRequest {
  const ai::RequestGuard& read(const Invocation& invocation) const {
    if (invocation.admission == nullptr) {
      throw ArgumentError(fmt::format("command `{}` was not registered when it came", invocation.command));
    }
    return std::static_pointer_cast<DispatchedRequest>(invocation.admission)->guard;
  }
};
inline AdmittedRequest admitted_request() { return {}; }

// `entry`, whose calls are registered in the AppState registry `registry`
// under the string member `key` of their arguments (none: a token never
// cancelled) as they come, before they wait for a worker: a cancel then
// finds the waiting call itself, however long it waits, instead of a
// remembered early cancel that expires. The handler takes the registration
// with admitted_request(). A malformed `key` is left to the handler's own
// reading of it.
inline CommandEntry registered_at_dispatch(CommandEntry entry,
                                           std::shared_ptr<ai::AiRequestRegistry> AppState::*registry,
                                           std::string key) {
  entry.admit = [registry, key = std::move(key)](const Invocation& invocation) -> std::shared_ptr<void> {
    AppState* state = invocation.app.try_app_state();
    if (state == nullptr) return nullptr;
    std::optional<std::string> id;
    if (invocation.payload != nullptr) {
      const core::Json* value = core::find_member(*invocation.payload, key);
      if (value != nullptr && value->is_string()) id = value->get<std::string>();
    }
    return std::make_shared<DispatchedRequest>(state->*registry, std::move(id));
  };
  return entry;
}

}  // namespace quorvel::app::args

namespace quorvel::app {

namespace detail {

template <typename Handler, typename... Specs>
std::function<std::string(const Invocation&)> bind_handler(Handler handler, Specs... specs) {
  return [handler, specs...](const Invocation& invocation) -> std::string {
    // A braced list evaluates left to right, so arguments are read in their
    // declared order and the first failure wins.
    std::tuple<decltype(specs.read(invocation))...> arguments{specs.read(invocation)...};
    using Result = decltype(std::apply(handler, std::move(arguments)));
    if constexpr (std::is_void_v<Result>) {
      std::apply(handler, std::move(arguments));
      return "null";
    } else {
      return core::to_json_text(std::apply(handler, std::move(arguments)));
    }
  };
}

}  // namespace detail

template <typename Handler, typename... Specs>
CommandEntry sync_command(std::string name, Handler handler, Specs... specs) {
  return CommandEntry{std::move(name), CommandMode::kSync, detail::bind_handler(handler, specs...)};
}

template <typename Handler, typename... Specs>
CommandEntry async_command(std::string name, Handler handler, Specs... specs) {
  return CommandEntry{std::move(name), CommandMode::kAsync, detail::bind_handler(handler, specs...)};
}

// An asynchronous command that only signals other calls (a cancel): it runs
// on the signal lane, never queued behind the calls it stops.
template <typename Handler, typename... Specs>
CommandEntry async_signal_command(std::string name, Handler handler, Specs... specs) {
  return CommandEntry{std::move(name), CommandMode::kAsync, detail::bind_handler(handler, specs...),
                      CommandLane::kSignals};
}

}  // namespace quorvel::app
